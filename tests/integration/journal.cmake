# The wrapper starts a private systemd-journald (as root with CAP_SYS_ADMIN); otherwise the
# tests run against the file backend and the output says so.
quillora_add_test(tst_journallogsink SOURCES tst_journallogsink.cpp INTEGRATION
  LIBS PkgConfig::SYSTEMD
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/journald-ns.sh)

# As in an unprivileged container: root without CAP_SYS_ADMIN cannot make the namespace. The
# wrapper must then still run the tests, on the file backend, and say so.
add_test(NAME tst_journallogsink_nocapsysadmin
  COMMAND bash -c [[
    drop=()
    [ "$(id -u)" = 0 ] && drop=(setpriv --bounding-set -sys_admin --inh-caps -sys_admin)
    out=$("${drop[@]}" "$@" 2>&1); rc=$?
    printf '%s\n' "$out"
    [ "$rc" = 0 ] || exit "$rc"
    grep -q 'the journald tests ran against the file backend, not journald: ' <<<"$out" || { echo "no note"; exit 1; }
    grep -q '^PASS   : TestJournalLogSink::exportThroughLogger()' <<<"$out" || { echo "the tests did not run"; exit 1; }
  ]] bash ${CMAKE_SOURCE_DIR}/scripts/journald-ns.sh $<TARGET_FILE:tst_journallogsink>)
get_test_property(tst_journallogsink ENVIRONMENT journal_env)
set_tests_properties(tst_journallogsink_nocapsysadmin PROPERTIES
  LABELS integration ENVIRONMENT "${journal_env}" TIMEOUT 120 RESOURCE_LOCK desktop)
