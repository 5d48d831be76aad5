# The application that has the focus while the indicator shows runs as a separate process.
if(NOT TARGET paste_target)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/paste_target ${PROJECT_BINARY_DIR}/tests/support/paste_target)
endif()
quillora_add_test(tst_recordingindicator_x11 SOURCES tst_recordingindicator_x11.cpp INTEGRATION
  LIBS quillora_ui PkgConfig::X11LIBS TIMEOUT 120)
target_include_directories(tst_recordingindicator_x11 PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_recordingindicator_x11 PRIVATE PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_recordingindicator_x11 paste_target)
# The same in a Wayland session: a headless sway with XWayland, a native application focused.
quillora_add_test(tst_recordingindicator_wayland SOURCES tst_recordingindicator_wayland.cpp INTEGRATION
  LIBS quillora_ui PkgConfig::X11LIBS TIMEOUT 120 WRAPPER bash ${PROJECT_SOURCE_DIR}/scripts/sway-env.sh --xwayland)
