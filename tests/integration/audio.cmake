quillora_add_test(tst_audiorecording_pulse SOURCES tst_audiorecording_pulse.cpp INTEGRATION
                  LIBS PkgConfig::QUILLORA_LIBPULSE TIMEOUT 60)
quillora_add_test(tst_audiorecording_noserver SOURCES tst_audiorecording_noserver.cpp INTEGRATION
                  ENV PULSE_SERVER=unix:/nonexistent/quillora-test/native TIMEOUT 30)
