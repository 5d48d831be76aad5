# Microphone capture through Qt Multimedia, encoded to AAC in .m4a by the media codecs.
# GLOBAL: the targets that link this library live in other directories.
find_package(Qt6 6.4 REQUIRED COMPONENTS Multimedia GLOBAL)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AacFileRecorder.h ${CMAKE_CURRENT_LIST_DIR}/AacFileRecorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AacFileRecorderFactory.h ${CMAKE_CURRENT_LIST_DIR}/AacFileRecorderFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtAudioDeviceDiscovery.h ${CMAKE_CURRENT_LIST_DIR}/QtAudioDeviceDiscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpenMicrophonePermission.h ${CMAKE_CURRENT_LIST_DIR}/OpenMicrophonePermission.cpp)
target_link_libraries(quillora_platform PRIVATE Qt6::Multimedia)
