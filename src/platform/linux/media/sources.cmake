# FFmpeg's part: recordings encoded to AAC, decoded for the on-device engine, their length
# read. Built once as position-independent objects: into the module that the program loads
# by its first use (quillora-media.so, beside the program in the build tree, in the library
# folder once installed), and straight into tests and benchmarks.
include(GNUInstallDirs)
pkg_check_modules(QUILLORA_MEDIA_AV REQUIRED IMPORTED_TARGET GLOBAL libavformat libavcodec libswresample libavutil)
add_library(quillora_media_codecs OBJECT
  ${CMAKE_CURRENT_LIST_DIR}/codecs/AacM4aWriter.h ${CMAKE_CURRENT_LIST_DIR}/codecs/AacM4aWriter.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codecs/FfmpegFileInput.h ${CMAKE_CURRENT_LIST_DIR}/codecs/FfmpegFileInput.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codecs/FfmpegMediaDurationReader.h ${CMAKE_CURRENT_LIST_DIR}/codecs/FfmpegMediaDurationReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codecs/SpeechAudioDecoder.h ${CMAKE_CURRENT_LIST_DIR}/codecs/SpeechAudioDecoder.cpp
  ${CMAKE_CURRENT_LIST_DIR}/codecs/MediaCodecsEntry.cpp)
set_target_properties(quillora_media_codecs PROPERTIES POSITION_INDEPENDENT_CODE ON)
target_include_directories(quillora_media_codecs PUBLIC ${PROJECT_SOURCE_DIR}/src)
target_link_libraries(quillora_media_codecs PUBLIC Qt6::Core QCoro6::Core PkgConfig::QUILLORA_MEDIA_AV)

set(QUILLORA_MEDIA_MODULE_NAME quillora-media.so)
add_library(quillora_media MODULE)
target_link_libraries(quillora_media PRIVATE quillora_media_codecs)
target_link_options(quillora_media PRIVATE -Wl,--no-undefined)
set_target_properties(quillora_media PROPERTIES PREFIX "" OUTPUT_NAME quillora-media
  LIBRARY_OUTPUT_DIRECTORY ${PROJECT_BINARY_DIR}/src)
install(TARGETS quillora_media LIBRARY DESTINATION ${CMAKE_INSTALL_LIBDIR}/quillora)

file(RELATIVE_PATH media_module_from_bindir ${CMAKE_INSTALL_FULL_BINDIR}
  ${CMAKE_INSTALL_FULL_LIBDIR}/quillora/${QUILLORA_MEDIA_MODULE_NAME})
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/MediaCodecs.h ${CMAKE_CURRENT_LIST_DIR}/MediaCodecs.cpp)
target_compile_definitions(quillora_platform PRIVATE QUILLORA_MEDIA_MODULE_NAME="${QUILLORA_MEDIA_MODULE_NAME}"
  QUILLORA_MEDIA_MODULE_FROM_BINDIR="${media_module_from_bindir}")
target_link_libraries(quillora_platform PRIVATE ${CMAKE_DL_LIBS})
