# The session the program runs in (X11 or Wayland, which desktop), the choice of how keys are
# watched there, and the Wayland key source with the desktop's key bindings.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/DesktopFacts.h ${CMAKE_CURRENT_LIST_DIR}/DesktopFacts.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionChoices.h ${CMAKE_CURRENT_LIST_DIR}/SessionChoices.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionPeers.h ${CMAKE_CURRENT_LIST_DIR}/SessionPeers.cpp
  ${CMAKE_CURRENT_LIST_DIR}/BoundKeys.h ${CMAKE_CURRENT_LIST_DIR}/BoundKeys.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaylandModifierKeySource.h ${CMAKE_CURRENT_LIST_DIR}/WaylandModifierKeySource.cpp
  ${CMAKE_CURRENT_LIST_DIR}/SessionBackends.cpp)
