# Tray hosts: a panel's StatusNotifierWatcher on the session bus, an XEmbed system tray.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DesktopTrayHost.h ${CMAKE_CURRENT_LIST_DIR}/DesktopTrayHost.cpp)
target_link_libraries(quillora_platform PRIVATE Qt6::DBus)
