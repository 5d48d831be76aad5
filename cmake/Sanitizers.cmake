# AddressSanitizer + UndefinedBehaviorSanitizer (LeakSanitizer with it) for this project's own
# code. Included right after project(Quillora) through CMAKE_PROJECT_Quillora_INCLUDE (the
# `asan` preset sets it), so the flags land in this directory's COMPILE_OPTIONS: every target
# of ours inherits them, while cmake/Whisper.cmake clears COMPILE_OPTIONS for the whisper.cpp
# tree, which stays uninstrumented (and fast enough to run the model tests).
# tests/CMakeLists.txt gives each test the sanitizer options when QUILLORA_SANITIZE is on.

set(QUILLORA_SANITIZE ON)
set(quillora_sanitize_flags -fsanitize=address,undefined -fno-omit-frame-pointer)
add_compile_options(${quillora_sanitize_flags})
add_link_options(${quillora_sanitize_flags})
message(STATUS "Sanitizers: ${quillora_sanitize_flags} (whisper.cpp left uninstrumented)")
