quillora_add_test(tst_bundleversion SOURCES tst_bundleversion.cpp)
# What the build was configured with, to check that it reaches the running code.
target_compile_definitions(tst_bundleversion PRIVATE
  "EXPECTED_APP_VERSION=\"${PROJECT_VERSION}\""
  "EXPECTED_BUILD_NUMBER=\"${QUILLORA_BUILD_NUMBER}\"")
