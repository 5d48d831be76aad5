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
  if(NOT whisper_FOUND)
    # Other builds of the same CPU code, for bench_whisperspeed --load to compare the engine's
    # (OpenMP's threads) with: "ownpool", on ggml's own threads as fetched, and "barrier", on
    # ggml's own threads with a barrier that spins briefly, then yields, then sleeps (a copy of
    # the tree with ggml-cpu-barrier-sleeps.patch applied).
    include(ExternalProject)
    list(TRANSFORM QUILLORA_GGML_CPU_VARIANTS PREPEND ggml-cpu- OUTPUT_VARIABLE bench_cpu_targets)
    list(JOIN QUILLORA_GGML_CPU_VARIANTS "|" bench_cpu_variants)
    function(quillora_bench_cpu_code name)
      set(binary_dir "${CMAKE_CURRENT_BINARY_DIR}/ggml-${name}")
      set(source_dir "${QUILLORA_WHISPER_SOURCE_DIR}")
      set(copy_and_patch DOWNLOAD_COMMAND "")
      if(ARGN)
        set(source_dir "${CMAKE_CURRENT_BINARY_DIR}/ggml-${name}-source")
        set(copy_and_patch
          DOWNLOAD_COMMAND ${CMAKE_COMMAND} -E copy_directory "${QUILLORA_WHISPER_SOURCE_DIR}" "${source_dir}"
          PATCH_COMMAND patch -p1 --forward --silent --no-backup-if-mismatch -d "${source_dir}" -i "${ARGN}")
      endif()
      ExternalProject_Add(ggml_cpu_${name}
        SOURCE_DIR "${source_dir}"
        BINARY_DIR "${binary_dir}"
        ${copy_and_patch}
        LIST_SEPARATOR "|"
        CMAKE_ARGS -DCMAKE_BUILD_TYPE=Release -DGGML_OPENMP=OFF -DBUILD_SHARED_LIBS=ON -DGGML_BACKEND_DL=ON
                   -DGGML_CPU_ALL_VARIANTS=ON -DGGML_CPU_VARIANTS=${bench_cpu_variants} -DGGML_NATIVE=OFF
                   -DGGML_CCACHE=OFF -DWHISPER_BUILD_EXAMPLES=OFF -DWHISPER_BUILD_TESTS=OFF -DWHISPER_BUILD_SERVER=OFF
        BUILD_COMMAND ${CMAKE_COMMAND} --build "${binary_dir}" --target ${bench_cpu_targets}
        INSTALL_COMMAND ""
        EXCLUDE_FROM_ALL ON)
      add_dependencies(bench_whisperspeed ggml_cpu_${name})
      string(TOUPPER "${name}" upper)
      target_compile_definitions(bench_whisperspeed PRIVATE QUILLORA_${upper}_CPU_CODE="${binary_dir}/bin")
    endfunction()
    quillora_bench_cpu_code(ownpool)
    quillora_bench_cpu_code(barrier "${CMAKE_CURRENT_SOURCE_DIR}/ggml-cpu-barrier-sleeps.patch")
  endif()
endif()
