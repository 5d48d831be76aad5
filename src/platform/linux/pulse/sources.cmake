# The audio server's default input, read and set through libpulse.
pkg_check_modules(QUILLORA_LIBPULSE REQUIRED IMPORTED_TARGET GLOBAL libpulse)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PulseSystemDefaultInput.h ${CMAKE_CURRENT_LIST_DIR}/PulseSystemDefaultInput.cpp)
target_link_libraries(quillora_platform PRIVATE PkgConfig::QUILLORA_LIBPULSE)

# Qt Multimedia's PulseAudio teardown made safe: nothing calls it by name, so it is linked
# as objects into every executable that links the platform library, never left in the archive.
add_library(quillora_pulse_loop_lock OBJECT ${CMAKE_CURRENT_LIST_DIR}/PulseThreadedLoopLock.cpp)
target_link_libraries(quillora_pulse_loop_lock PRIVATE PkgConfig::QUILLORA_LIBPULSE ${CMAKE_DL_LIBS})
target_link_libraries(quillora_platform INTERFACE $<TARGET_OBJECTS:quillora_pulse_loop_lock>
                                                  PkgConfig::QUILLORA_LIBPULSE ${CMAKE_DL_LIBS})
