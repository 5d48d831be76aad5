# The built program in the private desktop (X server, PulseAudio, keyring), seen from outside:
# X, D-Bus, files and the keyring (tests/support/RunningApp.h).
function(quillora_add_app_test name)
  quillora_add_test(${name} SOURCES ${name}.cpp INTEGRATION LIBS PkgConfig::X11LIBS Qt6::DBus
    WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh
    TIMEOUT 240)
  target_include_directories(${name} PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
  target_compile_definitions(${name} PRIVATE
    QUILLORA_PATH="$<TARGET_FILE:quillora>" QUILLORA_BUILD_DIR="${PROJECT_BINARY_DIR}"
    SNI_WATCHER_PATH="$<TARGET_FILE:sni_watcher>"
    PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
    CLIPBOARD_OWNER_PATH="$<TARGET_FILE:clipboard_owner>"
    GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
  add_dependencies(${name} quillora quillora_media paste_target sni_watcher clipboard_owner)
  # The program records from the environment's PulseAudio and lists its microphones.
  set_tests_properties(${name} PROPERTIES RESOURCE_LOCK "desktop;pulse")
endfunction()

# Sign-in, a dictation with the indicator, quit; the installed files.
quillora_add_app_test(tst_app)
# Preloaded into the program to end it at a given step of a paste.
add_library(sigterm_in_paste MODULE sigterm_in_paste.cpp)
target_link_libraries(sigterm_in_paste PRIVATE ${CMAKE_DL_LIBS})
target_compile_definitions(tst_app PRIVATE SIGTERM_IN_PASTE="$<TARGET_FILE:sigterm_in_paste>")
add_dependencies(tst_app sigterm_in_paste)
# The text-translation window and its toast.
quillora_add_app_test(tst_app_translation)
# The settings window: every pane, the key in the keyring, the diagnostics export.
quillora_add_app_test(tst_app_settings)
# A panel that comes up after the program; the no-tray window meanwhile; a second start.
quillora_add_app_test(tst_app_tray)
# Without an X display, and in a Wayland session.
quillora_add_app_test(tst_app_session)
target_compile_definitions(tst_app_session PRIVATE RUN_APP_SCRIPT="${PROJECT_SOURCE_DIR}/scripts/run-app.sh")
# A desktop whose only tray is an XEmbed one, started after the program.
if(NOT TARGET xembed_tray)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/xembed_tray ${PROJECT_BINARY_DIR}/tests/support/xembed_tray)
endif()
quillora_add_app_test(tst_app_xembedtray)
target_compile_definitions(tst_app_xembedtray PRIVATE XEMBED_TRAY_PATH="$<TARGET_FILE:xembed_tray>")
add_dependencies(tst_app_xembedtray xembed_tray)
# A whole dictation in a wlroots session: a headless sway with XWayland around the test, on a
# keyring bus that sway's user may use too; keys by sway's bindings and by the portal.
if(NOT TARGET virtual_keys)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/virtual_keys ${PROJECT_BINARY_DIR}/tests/support/virtual_keys)
endif()
if(NOT TARGET portal_backend)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/portal_backend ${PROJECT_BINARY_DIR}/tests/support/portal_backend)
endif()
quillora_add_test(tst_app_wayland SOURCES tst_app_wayland.cpp INTEGRATION LIBS PkgConfig::X11LIBS Qt6::DBus
  WRAPPER env KEYRING_BUS_CONFIG=${PROJECT_SOURCE_DIR}/tests/support/shared-session-bus.conf
    ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh bash ${PROJECT_SOURCE_DIR}/scripts/sway-env.sh --xwayland
  TIMEOUT 240)
target_include_directories(tst_app_wayland PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_app_wayland PRIVATE
  QUILLORA_PATH="$<TARGET_FILE:quillora>" SNI_WATCHER_PATH="$<TARGET_FILE:sni_watcher>"
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>" VIRTUAL_KEYS_PATH="$<TARGET_FILE:virtual_keys>"
  PORTAL_BACKEND_PATH="$<TARGET_FILE:portal_backend>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_app_wayland quillora quillora_media paste_target sni_watcher virtual_keys portal_backend)
set_tests_properties(tst_app_wayland PROPERTIES RESOURCE_LOCK "desktop;pulse")
