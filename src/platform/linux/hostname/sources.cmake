# The computer's name for people: systemd-hostnamed over the system D-Bus, /etc/machine-info.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ComputerNameLookup.h ${CMAKE_CURRENT_LIST_DIR}/ComputerNameLookup.cpp)
target_link_libraries(quillora_platform PRIVATE Qt6::DBus)
