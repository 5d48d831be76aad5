# The applications the paste goes between run as separate processes.
if(NOT TARGET paste_target)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/paste_target ${PROJECT_BINARY_DIR}/tests/support/paste_target)
endif()
quillora_add_test(tst_inserttext SOURCES tst_inserttext.cpp INTEGRATION LIBS PkgConfig::X11LIBS TIMEOUT 120)
target_include_directories(tst_inserttext PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_inserttext PRIVATE
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>" CLIPBOARD_OWNER_PATH="$<TARGET_FILE:clipboard_owner>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_inserttext paste_target clipboard_owner)
# The same in a wlroots session: a headless sway with XWayland, which this test runs on.
quillora_add_test(tst_inserttext_wayland SOURCES tst_inserttext_wayland.cpp INTEGRATION TIMEOUT 180
  WRAPPER bash ${PROJECT_SOURCE_DIR}/scripts/sway-env.sh --xwayland)
target_include_directories(tst_inserttext_wayland PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_inserttext_wayland PRIVATE
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py"
  WAYLAND_ENTRY_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/wayland_entry.py"
  SWAY_ENV_PATH="${PROJECT_SOURCE_DIR}/scripts/sway-env.sh")
add_dependencies(tst_inserttext_wayland paste_target)
# The same in a GNOME session: a headless mutter with XWayland, the portal's frontend and a
# backend of the test's that types through mutter.
if(NOT TARGET portal_backend)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/portal_backend ${PROJECT_BINARY_DIR}/tests/support/portal_backend)
endif()
quillora_add_test(tst_inserttext_mutter SOURCES tst_inserttext_mutter.cpp INTEGRATION TIMEOUT 180
  WRAPPER bash ${PROJECT_SOURCE_DIR}/scripts/mutter-env.sh)
target_include_directories(tst_inserttext_mutter PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_inserttext_mutter PRIVATE
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>" CLIPBOARD_OWNER_PATH="$<TARGET_FILE:clipboard_owner>"
  PORTAL_BACKEND_PATH="$<TARGET_FILE:portal_backend>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py"
  WAYLAND_ENTRY_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/wayland_entry.py"
  FOCUS_WITNESS_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/focus_witness.py")
add_dependencies(tst_inserttext_mutter paste_target clipboard_owner portal_backend)
# Its own compositor, X server and bus: no other test's desktop is touched.
set_tests_properties(tst_inserttext_mutter PROPERTIES RESOURCE_LOCK "")
