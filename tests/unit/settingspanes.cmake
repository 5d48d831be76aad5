quillora_add_test(tst_apikeyspane SOURCES tst_apikeyspane.cpp LIBS quillora_ui)
quillora_add_test(tst_privacypane SOURCES tst_privacypane.cpp LIBS quillora_ui)
quillora_add_test(tst_aboutpane SOURCES tst_aboutpane.cpp LIBS quillora_ui)
quillora_add_test(tst_diagnosticsview SOURCES tst_diagnosticsview.cpp LIBS quillora_ui)
# Not a test: draws the panes for docs/ (see its first lines); built with the benchmarks, as
# the window pictures it goes with are.
if(QUILLORA_BUILD_BENCH)
  add_executable(settingspanes_screenshots settingspanes_screenshots.cpp)
  target_link_libraries(settingspanes_screenshots PRIVATE quillora_test_support quillora_ui)
endif()
quillora_add_test(tst_settingsstyle SOURCES tst_settingsstyle.cpp LIBS quillora_ui)
