quillora_add_test(tst_ondevicetranscriptionengine SOURCES tst_ondevicetranscriptionengine.cpp)
quillora_add_test(tst_whispermodelfile SOURCES tst_whispermodelfile.cpp)
# The scripted HTTP server that the engine's and the network clients' tests rely on.
quillora_add_test(tst_httptestserver SOURCES tst_httptestserver.cpp)
quillora_add_test(tst_physicalcores SOURCES tst_physicalcores.cpp)
