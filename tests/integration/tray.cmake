# The tray icon and its menu as a panel sees them over D-Bus, with a stand-in watcher; and a
# desktop without any tray host.
if(NOT TARGET sni_watcher)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/sni_watcher ${PROJECT_BINARY_DIR}/tests/support/sni_watcher)
endif()
quillora_add_test(tst_trayicon SOURCES tst_trayicon.cpp INTEGRATION LIBS quillora_ui Qt6::DBus)
target_compile_definitions(tst_trayicon PRIVATE SNI_WATCHER_PATH="$<TARGET_FILE:sni_watcher>")
add_dependencies(tst_trayicon sni_watcher)
quillora_add_test(tst_trayicon_nohost SOURCES tst_trayicon_nohost.cpp INTEGRATION LIBS quillora_ui Qt6::DBus)
