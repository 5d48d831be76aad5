# The on-device speech engine: whisper.cpp (cmake/Whisper.cmake), the media codecs to decode
# the recordings, Qt Network for the model download.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/HttpModelStore.h ${CMAKE_CURRENT_LIST_DIR}/HttpModelStore.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PhysicalCores.h ${CMAKE_CURRENT_LIST_DIR}/PhysicalCores.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperModelCatalog.h ${CMAKE_CURRENT_LIST_DIR}/WhisperModelCatalog.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperModelValidator.h ${CMAKE_CURRENT_LIST_DIR}/WhisperModelValidator.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechEngine.h ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechEngine.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechEngineFactory.h ${CMAKE_CURRENT_LIST_DIR}/WhisperSpeechEngineFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WhisperWorker.h ${CMAKE_CURRENT_LIST_DIR}/WhisperWorker.cpp)
target_link_libraries(quillora_platform PRIVATE whisper)
target_link_libraries(quillora_platform PUBLIC Qt6::Network QCoro6::Network)
