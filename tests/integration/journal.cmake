# The wrapper starts a private systemd-journald (as root); otherwise the test skips.
quillora_add_test(tst_journallogsink SOURCES tst_journallogsink.cpp INTEGRATION
  LIBS PkgConfig::SYSTEMD
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/journald-ns.sh)
