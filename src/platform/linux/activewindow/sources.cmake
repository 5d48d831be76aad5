# The focused application, from the X11 window manager's _NET_ACTIVE_WINDOW, and handing the
# focus to a window through it.
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/X11FrontmostApplication.h ${CMAKE_CURRENT_LIST_DIR}/X11FrontmostApplication.cpp
  ${CMAKE_CURRENT_LIST_DIR}/X11WindowActivation.h ${CMAKE_CURRENT_LIST_DIR}/X11WindowActivation.cpp)
