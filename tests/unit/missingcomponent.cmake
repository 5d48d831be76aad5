# The rule for a missing component (tests/support/MissingComponent.h), checked on a probe that
# always misses one.
add_executable(missingcomponent_probe missingcomponent_probe.cpp)
target_link_libraries(missingcomponent_probe PRIVATE quillora_test_support)
quillora_add_test(tst_missingcomponent SOURCES tst_missingcomponent.cpp)
target_compile_definitions(tst_missingcomponent PRIVATE
  "MISSING_COMPONENT_PROBE=\"$<TARGET_FILE:missingcomponent_probe>\"")
add_dependencies(tst_missingcomponent missingcomponent_probe)
