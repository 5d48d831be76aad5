quillora_add_test(tst_x11keys SOURCES tst_x11keys.cpp INTEGRATION LIBS Qt6::Widgets PkgConfig::X11LIBS TIMEOUT 120)
