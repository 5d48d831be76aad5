# None of these opens the X server: the ones on the environment's PulseAudio (whose default
# source and modules the first one changes) share its lock with the other tests that use it,
# and run beside those that only need the desktop.
quillora_add_test(tst_audiorecording_pulse SOURCES tst_audiorecording_pulse.cpp INTEGRATION
                  LIBS PkgConfig::QUILLORA_LIBPULSE TIMEOUT 60)
set_tests_properties(tst_audiorecording_pulse PROPERTIES RESOURCE_LOCK pulse)
quillora_add_test(tst_audiorecording_noserver SOURCES tst_audiorecording_noserver.cpp INTEGRATION
                  ENV PULSE_SERVER=unix:/nonexistent/quillora-test/native TIMEOUT 30)
set_tests_properties(tst_audiorecording_noserver PROPERTIES RESOURCE_LOCK "")
# Starts and kills a PulseAudio of its own, so it needs none from the environment.
quillora_add_test(tst_audiorecording_serverloss SOURCES tst_audiorecording_serverloss.cpp INTEGRATION TIMEOUT 60)
set_tests_properties(tst_audiorecording_serverloss PROPERTIES RESOURCE_LOCK "")
target_compile_definitions(tst_audiorecording_serverloss PRIVATE
  QUILLORA_START_PULSE="${PROJECT_SOURCE_DIR}/scripts/start-pulse.sh")
# A program that records until it is killed, for what a killed program leaves behind.
add_executable(recording_probe recording_probe.cpp)
target_link_libraries(recording_probe PRIVATE quillora_core quillora_media_codecs)
target_compile_definitions(tst_audiorecording_pulse PRIVATE RECORDING_PROBE_PATH="$<TARGET_FILE:recording_probe>")
add_dependencies(tst_audiorecording_pulse recording_probe)
