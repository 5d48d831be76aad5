# Secret Service (libsecret) backend of SecretStore.
pkg_check_modules(LIBSECRET REQUIRED IMPORTED_TARGET GLOBAL libsecret-1)
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/LibsecretStore.h ${CMAKE_CURRENT_LIST_DIR}/LibsecretStore.cpp)
target_link_libraries(quillora_platform PRIVATE PkgConfig::LIBSECRET)
