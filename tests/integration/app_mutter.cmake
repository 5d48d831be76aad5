# A whole dictation in a GNOME session: the installed program beside a headless mutter on the
# private bus of with-keyring.sh, with the desktop portal's frontend and a backend of the test's.
if(NOT TARGET portal_backend)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/portal_backend ${PROJECT_BINARY_DIR}/tests/support/portal_backend)
endif()
quillora_add_test(tst_app_mutter SOURCES tst_app_mutter.cpp INTEGRATION LIBS PkgConfig::X11LIBS Qt6::DBus
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh bash ${PROJECT_SOURCE_DIR}/scripts/mutter-env.sh --keep-bus
  TIMEOUT 240)
target_include_directories(tst_app_mutter PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_app_mutter PRIVATE
  QUILLORA_BUILD_DIR="${PROJECT_BINARY_DIR}"
  SNI_WATCHER_PATH="$<TARGET_FILE:sni_watcher>"
  CLIPBOARD_OWNER_PATH="$<TARGET_FILE:clipboard_owner>"
  PORTAL_BACKEND_PATH="$<TARGET_FILE:portal_backend>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py"
  WAYLAND_ENTRY_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/wayland_entry.py")
add_dependencies(tst_app_mutter quillora quillora_media sni_watcher clipboard_owner portal_backend)
# Its own compositor and X server; it records from the environment's PulseAudio.
set_tests_properties(tst_app_mutter PROPERTIES RESOURCE_LOCK pulse)
