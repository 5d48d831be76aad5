if(TARGET quillora_test_support)
  add_executable(settings_screenshots settings_screenshots.cpp)
  target_link_libraries(settings_screenshots PRIVATE quillora_ui quillora_test_support quillora_media_codecs)
endif()
