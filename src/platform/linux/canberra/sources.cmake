# Event sounds through libcanberra (the freedesktop sound theme, played by PulseAudio).
pkg_check_modules(QUILLORA_CANBERRA REQUIRED IMPORTED_TARGET GLOBAL libcanberra)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/CanberraSoundPlayer.h ${CMAKE_CURRENT_LIST_DIR}/CanberraSoundPlayer.cpp)
target_link_libraries(quillora_platform PRIVATE PkgConfig::QUILLORA_CANBERRA)
