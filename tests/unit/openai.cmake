quillora_add_test(tst_openaiservice SOURCES tst_openaiservice.cpp TIMEOUT 90)
