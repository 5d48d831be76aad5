# What every way of watching keys shares: the modifier classes of keysyms and the Fn key setting;
# the paste chords' keys for the ways that type by key code.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/ModifierKeysyms.h ${CMAKE_CURRENT_LIST_DIR}/ModifierKeysyms.cpp
  ${CMAKE_CURRENT_LIST_DIR}/FnKeySetting.h ${CMAKE_CURRENT_LIST_DIR}/FnKeySetting.cpp
  ${CMAKE_CURRENT_LIST_DIR}/KeyMonitors.h ${CMAKE_CURRENT_LIST_DIR}/KeyMonitors.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PasteChordKeys.h ${CMAKE_CURRENT_LIST_DIR}/PasteChordKeys.cpp)
