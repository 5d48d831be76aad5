# The audio server's default input, read and set through libpulse.
pkg_check_modules(QUILLORA_LIBPULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PulseSystemDefaultInput.h ${CMAKE_CURRENT_LIST_DIR}/PulseSystemDefaultInput.cpp)
target_link_libraries(quillora_platform PRIVATE PkgConfig::QUILLORA_LIBPULSE)
