# The version values the build reports (the About pane, the diagnostics, the "x-app-version"
# header): the project's version and a build number given at configure time, e.g.
#   cmake -DQUILLORA_BUILD_NUMBER=421 ...
# Left empty, the app reports the build number "0".
set(QUILLORA_BUILD_NUMBER "" CACHE STRING "Build number the app reports (empty: none)")
# Rewritten only when a value changes, so a new build number recompiles one file.
configure_file(${CMAKE_CURRENT_LIST_DIR}/BuildVersion.h.in ${PROJECT_BINARY_DIR}/generated/BuildVersion.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)
