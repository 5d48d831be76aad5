# Recording benchmarks (run by hand inside scripts/test-env.sh; see each file's header).
if(TARGET quillora_test_support)
  add_executable(bench_keytocapture bench_keytocapture.cpp)
  target_link_libraries(bench_keytocapture PRIVATE quillora_core quillora_test_support quillora_media_codecs Qt6::Widgets PkgConfig::X11LIBS)
  add_executable(bench_stoptofile bench_stoptofile.cpp)
  target_link_libraries(bench_stoptofile PRIVATE quillora_core quillora_test_support quillora_media_codecs)
endif()
