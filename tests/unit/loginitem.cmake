quillora_add_test(tst_launchatloginservice SOURCES tst_launchatloginservice.cpp)
# The autostart entry on a real (temporary) config folder, checked with desktop-file-validate.
quillora_add_test(tst_xdgautostartloginitem SOURCES tst_xdgautostartloginitem.cpp)
