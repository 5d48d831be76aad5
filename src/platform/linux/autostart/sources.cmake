# Login item as an XDG autostart entry (plain files, no library).
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/XdgAutostartLoginItem.h ${CMAKE_CURRENT_LIST_DIR}/XdgAutostartLoginItem.cpp)
