# The Qt clipboard reads Qt's own xcb connection to see which client fetches the content.
pkg_check_modules(QUILLORA_XCB REQUIRED IMPORTED_TARGET GLOBAL xcb)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PasteboardMimeData.h ${CMAKE_CURRENT_LIST_DIR}/PasteboardMimeData.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtPasteboardItem.h ${CMAKE_CURRENT_LIST_DIR}/QtPasteboardItem.cpp
  ${CMAKE_CURRENT_LIST_DIR}/QtPasteboard.h ${CMAKE_CURRENT_LIST_DIR}/QtPasteboard.cpp)
target_link_libraries(quillora_platform PRIVATE PkgConfig::QUILLORA_XCB)
