# Resume-from-sleep reports of systemd-logind, over the system D-Bus.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LogindWakeSource.h ${CMAKE_CURRENT_LIST_DIR}/LogindWakeSource.cpp)
target_link_libraries(quillora_platform PRIVATE Qt6::DBus)
