# On-device engine benchmarks (run by hand; see each file's header).
if(TARGET quillora_test_support)
  add_executable(bench_whisperoverhead bench_whisperoverhead.cpp WhisperBenchFixture.h)
  target_link_libraries(bench_whisperoverhead PRIVATE quillora_core quillora_test_support quillora_media_codecs whisper)
  # whisper.cpp's own program of the same build, to compare the engine against.
  target_compile_definitions(bench_whisperoverhead PRIVATE WHISPER_CLI_PATH="$<TARGET_FILE:whisper-cli>")
  add_dependencies(bench_whisperoverhead whisper-cli)
  add_executable(bench_whispermemory bench_whispermemory.cpp WhisperBenchFixture.h)
  target_link_libraries(bench_whispermemory PRIVATE quillora_core quillora_test_support quillora_media_codecs)
  add_executable(bench_whispermodelchoice bench_whispermodelchoice.cpp WhisperBenchFixture.h)
  target_link_libraries(bench_whispermodelchoice PRIVATE quillora_core quillora_test_support quillora_media_codecs whisper)
  add_executable(bench_whisperspeed bench_whisperspeed.cpp WhisperBenchFixture.h)
  target_link_libraries(bench_whisperspeed PRIVATE quillora_core quillora_test_support quillora_media_codecs whisper)
endif()
