quillora_add_test(tst_soundandsearch_real SOURCES tst_soundandsearch_real.cpp INTEGRATION TIMEOUT 120
  LIBS PkgConfig::QUILLORA_LIBPULSE)
set_tests_properties(tst_soundandsearch_real PROPERTIES RESOURCE_LOCK "desktop;pulse")

# A dictation end to end: the controller in a process of its own over the desktop's services
# (keys on the X server, the PulseAudio microphone, the keyring, the engines), driven with real
# key presses and speech, typing into a separate application.
add_executable(dictation_host dictation_host.cpp)
target_include_directories(dictation_host PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_link_libraries(dictation_host PRIVATE quillora_core quillora_media_codecs Qt6::Gui)
if(NOT TARGET paste_target)
  add_subdirectory(${PROJECT_SOURCE_DIR}/tests/support/paste_target ${PROJECT_BINARY_DIR}/tests/support/paste_target)
endif()
quillora_add_test(tst_dictation SOURCES tst_dictation.cpp INTEGRATION LIBS PkgConfig::X11LIBS
  WRAPPER ${CMAKE_SOURCE_DIR}/scripts/with-keyring.sh
  ENV OMP_WAIT_POLICY=passive
  TIMEOUT 300)
target_include_directories(tst_dictation PRIVATE ${PROJECT_SOURCE_DIR}/tests/support/paste_target)
target_compile_definitions(tst_dictation PRIVATE
  DICTATION_HOST_PATH="$<TARGET_FILE:dictation_host>"
  PASTE_TARGET_PATH="$<TARGET_FILE:paste_target>" CLIPBOARD_OWNER_PATH="$<TARGET_FILE:clipboard_owner>"
  GTK_HELPER_PATH="${PROJECT_SOURCE_DIR}/tests/support/paste_target/gtk_helper.py")
add_dependencies(tst_dictation dictation_host paste_target clipboard_owner)
# Speech into the environment's microphone, its default source set.
set_tests_properties(tst_dictation PROPERTIES RESOURCE_LOCK "desktop;pulse")
