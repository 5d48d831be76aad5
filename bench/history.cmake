# The history window with long entries (run by hand inside scripts/test-env.sh; see README.md).
if(TARGET quillora_test_support)
  add_executable(bench_historywindow bench_historywindow.cpp)
  target_link_libraries(bench_historywindow PRIVATE quillora_ui quillora_test_support quillora_media_codecs Qt6::Test)
endif()
