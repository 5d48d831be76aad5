# Key release → text typed, through the dictation host of the integration tests.
if(TARGET dictation_host)
  add_executable(bench_dictation bench_dictation.cpp)
  target_link_libraries(bench_dictation PRIVATE quillora_core quillora_test_support quillora_media_codecs PkgConfig::X11LIBS)
  target_include_directories(bench_dictation PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
  target_compile_definitions(bench_dictation PRIVATE
    DICTATION_HOST_PATH="$<TARGET_FILE:dictation_host>" PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
    GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
  add_dependencies(bench_dictation dictation_host paste_target)
endif()

# Start of the built program to key watching, and resident memory.
if(TARGET dictation_host AND TARGET quillora)
  add_executable(bench_appstart bench_appstart.cpp)
  target_link_libraries(bench_appstart PRIVATE quillora_core quillora_test_support quillora_media_codecs)
  target_include_directories(bench_appstart PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
  target_compile_definitions(bench_appstart PRIVATE
    QUILLORA_PATH="$<TARGET_FILE:quillora>" DICTATION_HOST_PATH="$<TARGET_FILE:dictation_host>"
    GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
  add_dependencies(bench_appstart quillora dictation_host)
endif()

# Key release → text typed, in an X11 session and a sway session in turns.
if(TARGET dictation_host AND TARGET portal_backend)
  add_executable(bench_sessiondictation bench_sessiondictation.cpp)
  target_link_libraries(bench_sessiondictation PRIVATE quillora_core quillora_test_support quillora_media_codecs
    PkgConfig::X11LIBS Qt6::DBus)
  target_include_directories(bench_sessiondictation PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
  target_compile_definitions(bench_sessiondictation PRIVATE
    DICTATION_HOST_PATH="$<TARGET_FILE:dictation_host>" PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>"
    PORTAL_BACKEND_PATH="$<TARGET_FILE:portal_backend>"
    MUTTER_ENV_PATH="${PROJECT_SOURCE_DIR}/scripts/mutter-env.sh"
    GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
  add_dependencies(bench_sessiondictation dictation_host paste_target portal_backend)
endif()
