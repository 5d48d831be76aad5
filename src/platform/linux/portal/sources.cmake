# The desktop portal's GlobalShortcuts, over D-Bus.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PortalShortcut.h ${CMAKE_CURRENT_LIST_DIR}/PortalShortcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalShortcutsPortal.h ${CMAKE_CURRENT_LIST_DIR}/GlobalShortcutsPortal.cpp)
target_link_libraries(quillora_platform PRIVATE Qt6::DBus)
