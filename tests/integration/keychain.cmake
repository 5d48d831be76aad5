# The Secret Service backend against a real gnome-keyring on a private bus made by the wrapper.
add_executable(secretstore_probe secretstore_probe.cpp)
target_link_libraries(secretstore_probe PRIVATE quillora_core)
quillora_add_test(tst_libsecretstore SOURCES tst_libsecretstore.cpp INTEGRATION
  LIBS Qt6::DBus PkgConfig::X11LIBS
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh
  # glib's slice allocator keeps blocks in caches of its own, where LeakSanitizer cannot tell a
  # leaked hash table or item from a free one (under valgrind glib turns it off by itself): the
  # store is checked with glib on plain malloc. Not for the whole suite: openbox crashes with it.
  ENV G_SLICE=always-malloc
  TIMEOUT 300)
target_compile_definitions(tst_libsecretstore PRIVATE "SECRETSTORE_PROBE=\"$<TARGET_FILE:secretstore_probe>\"")
add_dependencies(tst_libsecretstore secretstore_probe)
