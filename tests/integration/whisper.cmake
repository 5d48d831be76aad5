# The on-device engine against the real components: whisper.cpp, FFmpeg (and the ffmpeg and
# espeak-ng programs to make recordings), a model server on 127.0.0.1. It needs no X server,
# so it does not take the desktop lock the other integration tests share. Its process is
# prepared as the program's (its threads wait passively).
quillora_add_test(tst_whisperengine SOURCES tst_whisperengine.cpp INTEGRATION)
set_tests_properties(tst_whisperengine PROPERTIES RESOURCE_LOCK "")
# Our build of whisper.cpp itself (its local changes), on generated models.
# How it is built: the CPU code chosen at run time (ggml_cpu_probe: a process of its own per
# choice), and installed with the program.
quillora_add_test(tst_whisperlibrary SOURCES tst_whisperlibrary.cpp INTEGRATION LIBS whisper ENV OMP_WAIT_POLICY=passive)
set_tests_properties(tst_whisperlibrary PROPERTIES RESOURCE_LOCK "")
add_executable(ggml_cpu_probe ggml_cpu_probe.cpp)
target_link_libraries(ggml_cpu_probe PRIVATE quillora_platform whisper)
target_compile_definitions(tst_whisperlibrary PRIVATE GGML_CPU_PROBE_PATH="$<TARGET_FILE:ggml_cpu_probe>"
  QUILLORA_BUILD_DIR="${PROJECT_BINARY_DIR}" QUILLORA_PATH="$<TARGET_FILE:quillora>")
add_dependencies(tst_whisperlibrary ggml_cpu_probe quillora quillora_media)
