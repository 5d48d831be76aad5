# The keyboards' input devices, read through libevdev, their keys classified through an
# xkbcommon keymap.
pkg_check_modules(QUILLORA_EVDEV REQUIRED IMPORTED_TARGET GLOBAL libevdev xkbcommon)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/EvdevKeyboardReader.h ${CMAKE_CURRENT_LIST_DIR}/EvdevKeyboardReader.cpp
  ${CMAKE_CURRENT_LIST_DIR}/InputDeviceKeyboards.h ${CMAKE_CURRENT_LIST_DIR}/InputDeviceKeyboards.cpp
  ${CMAKE_CURRENT_LIST_DIR}/EvdevKeyClasses.h ${CMAKE_CURRENT_LIST_DIR}/EvdevKeyClasses.cpp)
target_link_libraries(quillora_platform PRIVATE PkgConfig::QUILLORA_EVDEV)
