quillora_add_test(tst_textcaseformat SOURCES tst_textcaseformat.cpp)
# The test sets ICU's default locale.
target_link_libraries(tst_textcaseformat PRIVATE PkgConfig::ICU)
quillora_add_test(tst_soundandsearch SOURCES tst_soundandsearch.cpp)
quillora_add_test(tst_historyservice SOURCES tst_historyservice.cpp)
quillora_add_test(tst_enginemanager SOURCES tst_enginemanager.cpp)
quillora_add_test(tst_recordingviewmodel SOURCES tst_recordingviewmodel.cpp)
# A second process for the history tests.
add_executable(history_probe history_probe.cpp)
target_link_libraries(history_probe PRIVATE quillora_core)
target_compile_definitions(tst_historyservice PRIVATE "HISTORY_PROBE=\"$<TARGET_FILE:history_probe>\"")
add_dependencies(tst_historyservice history_probe)
