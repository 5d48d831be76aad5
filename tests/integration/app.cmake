# The built program end to end in the private desktop (X server, PulseAudio, keyring).
quillora_add_test(tst_app SOURCES tst_app.cpp INTEGRATION LIBS PkgConfig::X11LIBS Qt6::DBus
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh
  TIMEOUT 240)
target_include_directories(tst_app PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_app PRIVATE
  QUILLORA_PATH="$<TARGET_FILE:quillora>" QUILLORA_BUILD_DIR="${PROJECT_BINARY_DIR}"
  SNI_WATCHER_PATH="$<TARGET_FILE:sni_watcher>"
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_app quillora quillora_media paste_target sni_watcher)

# The built program's text-translation window end to end in the same desktop.
quillora_add_test(tst_app_translation SOURCES tst_app_translation.cpp INTEGRATION LIBS PkgConfig::X11LIBS Qt6::DBus
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh
  TIMEOUT 240)
target_include_directories(tst_app_translation PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_app_translation PRIVATE
  QUILLORA_PATH="$<TARGET_FILE:quillora>"
  SNI_WATCHER_PATH="$<TARGET_FILE:sni_watcher>"
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
  CLIPBOARD_OWNER_PATH="$<TARGET_FILE:clipboard_owner>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_app_translation quillora paste_target sni_watcher clipboard_owner)

# The settings window of the built program, seen from outside (X, D-Bus, files, the keyring).
quillora_add_test(tst_app_settings SOURCES tst_app_settings.cpp INTEGRATION LIBS PkgConfig::X11LIBS Qt6::DBus
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh
  TIMEOUT 240)
target_include_directories(tst_app_settings PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_app_settings PRIVATE
  QUILLORA_PATH="$<TARGET_FILE:quillora>"
  SNI_WATCHER_PATH="$<TARGET_FILE:sni_watcher>"
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_app_settings quillora paste_target sni_watcher)
