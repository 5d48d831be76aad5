# The on-device speech engine: whisper.cpp (cmake/Whisper.cmake), the media codecs to decode
# the recordings, Qt Network for the model download.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/GgmlCpuBackend.h ${CMAKE_CURRENT_LIST_DIR}/GgmlCpuBackend.cpp
  ${CMAKE_CURRENT_LIST_DIR}/HttpModelStore.h ${CMAKE_CURRENT_LIST_DIR}/HttpModelStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalCores.h ${CMAKE_CURRENT_LIST_DIR}/PhysicalCores.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperModelCatalog.h ${CMAKE_CURRENT_LIST_DIR}/WhisperModelCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperModelValidator.h ${CMAKE_CURRENT_LIST_DIR}/WhisperModelValidator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechEngine.h ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechEngineFactory.h ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechEngineFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperWorker.h ${CMAKE_CURRENT_LIST_DIR}/WhisperWorker.cpp)
target_link_libraries(quillora_platform PRIVATE whisper)
target_link_libraries(quillora_platform PUBLIC Qt6::Network QCoro6::Network)
# The CPU modules: installed beside whisper's libraries, in the build tree all in one folder.
file(RELATIVE_PATH ggml_modules_from_bindir ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_PREFIX}/${QUILLORA_WHISPER_INSTALL_DIR})
target_compile_definitions(quillora_platform PRIVATE QUILLORA_GGML_MODULES_FROM_BINDIR="${ggml_modules_from_bindir}"
  QUILLORA_GGML_MODULES_BUILD_DIR="${QUILLORA_WHISPER_LIBRARY_DIR}")
