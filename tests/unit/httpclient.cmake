quillora_add_test(tst_httpclient SOURCES tst_httpclient.cpp TIMEOUT 60)
