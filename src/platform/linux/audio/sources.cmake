# Microphone capture through Qt Multimedia, encoded to AAC in .m4a with FFmpeg.
# GLOBAL: the targets that link this library live in other directories.
find_package(Qt6 6.4 REQUIRED COMPONENTS Multimedia GLOBAL)
pkg_check_modules(QUILLORA_AUDIO_FFMPEG REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libavutil)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/AacM4aWriter.h ${CMAKE_CURRENT_LIST_DIR}/AacM4aWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AacFileRecorder.h ${CMAKE_CURRENT_LIST_DIR}/AacFileRecorder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/AacFileRecorderFactory.h ${CMAKE_CURRENT_LIST_DIR}/AacFileRecorderFactory.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtAudioDeviceDiscovery.h ${CMAKE_CURRENT_LIST_DIR}/QtAudioDeviceDiscovery.cpp
  ${CMAKE_CURRENT_LIST_DIR}/OpenMicrophonePermission.h)
target_link_libraries(quillora_platform PRIVATE Qt6::Multimedia PkgConfig::QUILLORA_AUDIO_FFMPEG)
