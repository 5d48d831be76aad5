quillora_add_test(tst_sessionmanager SOURCES tst_sessionmanager.cpp)
quillora_add_test(tst_logindwakesource SOURCES tst_logindwakesource.cpp LIBS Qt6::DBus)
