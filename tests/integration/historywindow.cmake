# The history window on the X server under a window manager, with other applications beside it.
if(NOT TARGET paste_target)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/paste_target ${PROJECT_BINARY_DIR}/tests/support/paste_target)
endif()
quillora_add_test(tst_historywindow_x11 SOURCES tst_historywindow_x11.cpp INTEGRATION LIBS quillora_ui TIMEOUT 120)
target_include_directories(tst_historywindow_x11 PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_historywindow_x11 PRIVATE
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>" CLIPBOARD_OWNER_PATH="$<TARGET_FILE:clipboard_owner>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_historywindow_x11 paste_target clipboard_owner)
# Copying from it in a wlroots session: a headless sway with XWayland, which this test runs on.
quillora_add_test(tst_historywindow_wayland SOURCES tst_historywindow_wayland.cpp INTEGRATION LIBS quillora_ui
  TIMEOUT 120 WRAPPER bash ${PROJECT_SOURCE_DIR}/scripts/sway-env.sh --xwayland)
target_include_directories(tst_historywindow_wayland PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_historywindow_wayland PRIVATE PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_historywindow_wayland paste_target)
