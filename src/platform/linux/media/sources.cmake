# How long a recording plays, read from its container with FFmpeg's libavformat.
pkg_check_modules(QUILLORA_MEDIA_AV REQUIRED IMPORTED_TARGET GLOBAL libavformat libavutil)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FfmpegMediaDurationReader.h ${CMAKE_CURRENT_LIST_DIR}/FfmpegMediaDurationReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FfmpegFileInput.h ${CMAKE_CURRENT_LIST_DIR}/FfmpegFileInput.cpp)
target_link_libraries(quillora_platform PRIVATE PkgConfig::QUILLORA_MEDIA_AV)
