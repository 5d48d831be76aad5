target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/JournalLogSink.h ${CMAKE_CURRENT_LIST_DIR}/JournalLogSink.cpp)
