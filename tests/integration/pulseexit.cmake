# Qt Multimedia's PulseAudio teardown at exit, with and without the program's loop lock:
# the same probe linked against Qt Multimedia alone and against the platform library.
add_executable(pulse_exit_probe_plain pulse_exit_probe.cpp)
target_link_libraries(pulse_exit_probe_plain PRIVATE Qt6::Core Qt6::Multimedia)
add_executable(pulse_exit_probe pulse_exit_probe.cpp)
target_link_libraries(pulse_exit_probe PRIVATE quillora_platform Qt6::Multimedia)
add_library(pulse_exit_slowdown MODULE pulse_exit_slowdown.cpp)
target_link_libraries(pulse_exit_slowdown PRIVATE PkgConfig::QUILLORA_LIBPULSE ${CMAKE_DL_LIBS})

quillora_add_test(tst_pulseexit SOURCES tst_pulseexit.cpp INTEGRATION
                  LIBS PkgConfig::QUILLORA_LIBPULSE TIMEOUT 120)
# The environment's PulseAudio, no X server.
set_tests_properties(tst_pulseexit PROPERTIES RESOURCE_LOCK pulse)
target_compile_definitions(tst_pulseexit PRIVATE
  PULSE_EXIT_PROBE_PLAIN="$<TARGET_FILE:pulse_exit_probe_plain>"
  PULSE_EXIT_PROBE="$<TARGET_FILE:pulse_exit_probe>"
  PULSE_EXIT_SLOWDOWN="$<TARGET_FILE:pulse_exit_slowdown>")
add_dependencies(tst_pulseexit pulse_exit_probe_plain pulse_exit_probe pulse_exit_slowdown)
