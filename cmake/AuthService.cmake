# The authentication service's publishable key, sent with every token refresh. It identifies
# the app to the service and is given at configure time; the repository holds no value:
#   cmake -DQUILLORA_AUTH_PUBLISHABLE_KEY=<key> ...
set(QUILLORA_AUTH_PUBLISHABLE_KEY "" CACHE STRING "Publishable key of the authentication service (empty: none)")
if(QUILLORA_AUTH_PUBLISHABLE_KEY STREQUAL "")
  message(WARNING "QUILLORA_AUTH_PUBLISHABLE_KEY is empty: the authentication service refuses every token "
                  "refresh of this build, so signed-in users are signed out once their session token expires. "
                  "Configure with -DQUILLORA_AUTH_PUBLISHABLE_KEY=<key> for a build that keeps users signed in.")
endif()
configure_file(${CMAKE_CURRENT_LIST_DIR}/AuthServiceKey.h.in ${PROJECT_BINARY_DIR}/generated/AuthServiceKey.h @ONLY)
include_directories(${PROJECT_BINARY_DIR}/generated)
