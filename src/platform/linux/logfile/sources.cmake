target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/FileLogSink.h ${CMAKE_CURRENT_LIST_DIR}/FileLogSink.cpp)
