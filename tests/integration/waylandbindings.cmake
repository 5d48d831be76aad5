# Hold-to-talk through sway's own key bindings and the built program's second start.
quillora_add_test(tst_waylandbindings SOURCES tst_waylandbindings.cpp INTEGRATION LIBS quillora_ui TIMEOUT 120
  WRAPPER bash ${PROJECT_SOURCE_DIR}/scripts/sway-env.sh)
target_compile_definitions(tst_waylandbindings PRIVATE QUILLORA_PATH="$<TARGET_FILE:quillora>")
add_dependencies(tst_waylandbindings quillora)
