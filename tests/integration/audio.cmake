quillora_add_test(tst_audiorecording_pulse SOURCES tst_audiorecording_pulse.cpp INTEGRATION
                  LIBS PkgConfig::QUILLORA_LIBPULSE TIMEOUT 60)
quillora_add_test(tst_audiorecording_noserver SOURCES tst_audiorecording_noserver.cpp INTEGRATION
                  ENV PULSE_SERVER=unix:/nonexistent/quillora-test/native TIMEOUT 30)
# Starts and kills a PulseAudio of its own, so it needs none from the environment.
quillora_add_test(tst_audiorecording_serverloss SOURCES tst_audiorecording_serverloss.cpp INTEGRATION TIMEOUT 60)
target_compile_definitions(tst_audiorecording_serverloss PRIVATE
  QUILLORA_START_PULSE="${PROJECT_SOURCE_DIR}/scripts/start-pulse.sh")
