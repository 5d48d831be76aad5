quillora_add_test(tst_audiorecordingservice SOURCES tst_audiorecordingservice.cpp)
# The media codecs loaded from the built module, as the program loads them.
quillora_add_test(tst_mediacodecsmodule SOURCES tst_mediacodecsmodule.cpp)
target_compile_definitions(tst_mediacodecsmodule PRIVATE MEDIA_MODULE_PATH="$<TARGET_FILE:quillora_media>")
add_dependencies(tst_mediacodecsmodule quillora_media)
