# The text-translation window against the X server, a window manager, the clipboard and a
# separate application; the translation from a local HTTP server, the key from the keyring.
if(NOT TARGET paste_target)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/paste_target ${PROJECT_BINARY_DIR}/tests/support/paste_target)
endif()
quillora_add_test(tst_translationwindow_real SOURCES tst_translationwindow_real.cpp INTEGRATION LIBS quillora_ui
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh
  TIMEOUT 180)
target_include_directories(tst_translationwindow_real PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_translationwindow_real PRIVATE
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>" CLIPBOARD_OWNER_PATH="$<TARGET_FILE:clipboard_owner>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_translationwindow_real paste_target clipboard_owner)
