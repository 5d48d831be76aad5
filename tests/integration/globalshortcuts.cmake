# Hold-to-talk through the GlobalShortcuts portal: the real frontend with a backend of the
# test's own on a private bus.
if(NOT TARGET portal_backend)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/portal_backend ${PROJECT_BINARY_DIR}/tests/support/portal_backend)
endif()
quillora_add_test(tst_globalshortcuts SOURCES tst_globalshortcuts.cpp INTEGRATION TIMEOUT 120)
target_compile_definitions(tst_globalshortcuts PRIVATE PORTAL_BACKEND_PATH="$<TARGET_FILE:portal_backend>")
add_dependencies(tst_globalshortcuts portal_backend)
