# The desktop portal over D-Bus: GlobalShortcuts for keys, RemoteDesktop for the paste keys.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/PortalShortcut.h ${CMAKE_CURRENT_LIST_DIR}/PortalShortcut.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PortalRequests.h ${CMAKE_CURRENT_LIST_DIR}/PortalRequests.cpp
  ${CMAKE_CURRENT_LIST_DIR}/GlobalShortcutsPortal.h ${CMAKE_CURRENT_LIST_DIR}/GlobalShortcutsPortal.cpp
  ${CMAKE_CURRENT_LIST_DIR}/RemoteDesktopPortalKeys.h ${CMAKE_CURRENT_LIST_DIR}/RemoteDesktopPortalKeys.cpp)
target_link_libraries(quillora_platform PRIVATE Qt6::DBus)
