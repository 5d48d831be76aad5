# A second process for the settings tests: what it reads comes from the file alone.
add_executable(userdefaults_probe userdefaults_probe.cpp)
target_link_libraries(userdefaults_probe PRIVATE quillora_platform)
target_compile_definitions(tst_foundation PRIVATE "USERDEFAULTS_PROBE=\"$<TARGET_FILE:userdefaults_probe>\"")
add_dependencies(tst_foundation userdefaults_probe)
