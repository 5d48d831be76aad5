# whisper.cpp 1.9.1 (with ggml, CPU only), used through its C API; gives the target `whisper`.
# A system package is used when one is installed; else the source tree that
# scripts/fetch-whisper.sh unpacks (fetched here at configure time when set-up has not yet).

find_package(whisper 1.9.1 CONFIG QUIET)
if(whisper_FOUND)
  message(STATUS "whisper.cpp: system package ${whisper_VERSION}")
  return()
endif()

set(QUILLORA_WHISPER_SOURCE_DIR "${CMAKE_SOURCE_DIR}/.cache/whisper.cpp-1.9.1"
    CACHE PATH "whisper.cpp 1.9.1 source tree (filled by scripts/fetch-whisper.sh)")
if(NOT EXISTS "${QUILLORA_WHISPER_SOURCE_DIR}/CMakeLists.txt")
  execute_process(COMMAND bash "${CMAKE_SOURCE_DIR}/scripts/fetch-whisper.sh" "${QUILLORA_WHISPER_SOURCE_DIR}"
                  RESULT_VARIABLE fetch_result)
  if(NOT fetch_result EQUAL 0)
    message(FATAL_ERROR "whisper.cpp: no system package and the source could not be fetched "
                        "(run scripts/setup.sh, or install npm)")
  endif()
endif()
message(STATUS "whisper.cpp: building from ${QUILLORA_WHISPER_SOURCE_DIR}")

# Our changes to the fetched tree, in cmake/patches/: each applied once to the file as
# fetched, and the file checked by its hash before and after, so that a build never runs
# with a file that is neither.
function(quillora_patch_whisper file patch fetched_sha256 patched_sha256)
  set(path "${QUILLORA_WHISPER_SOURCE_DIR}/${file}")
  set(patch_path "${CMAKE_SOURCE_DIR}/cmake/patches/${patch}")
  set_property(DIRECTORY "${CMAKE_SOURCE_DIR}" APPEND PROPERTY CMAKE_CONFIGURE_DEPENDS "${patch_path}")
  file(SHA256 "${path}" actual)
  if(actual STREQUAL fetched_sha256)
    execute_process(COMMAND patch -p1 --forward --silent --no-backup-if-mismatch
                            -d "${QUILLORA_WHISPER_SOURCE_DIR}" -i "${patch_path}")
    file(SHA256 "${path}" actual)
  endif()
  if(NOT actual STREQUAL patched_sha256)
    message(FATAL_ERROR "whisper.cpp: ${file} is neither as fetched nor as ${patch} leaves it")
  endif()
endfunction()
# With the language left to detection, the detection's encoder pass over the first window
# serves that window's transcription too: one pass instead of two, the same tokens.
quillora_patch_whisper(src/whisper.cpp whisper-one-encoder-pass.patch
  a884ff3eb3bbf7558958c4d06a299cd8d97d87a7d5c7aac9138b8ff6a2ef04d7
  c1648f6672dce4d0af23d60222a4c6026e845f1eacb7351aa30a2da24c5991f9)
# ggml builds its CPU code at the instruction-set levels GGML_CPU_VARIANTS names, not at all.
quillora_patch_whisper(ggml/src/CMakeLists.txt ggml-cpu-variant-subset.patch
  18e33f23ab45ea89d4583142b05a196cd00bb789b323966214f097b493670160
  4260b0a96a0f9b1885b50b029c0cb124a1506e0fbae03129726f3d5c2d22a977)

# The instruction-set levels ggml's CPU code is built for (see below; bench/ builds them too).
set(QUILLORA_GGML_CPU_VARIANTS x64 sse42 sandybridge haswell skylakex)

# A function keeps these settings (and the warning flags of this project) out of the rest.
function(quillora_add_whisper_subdirectory)
  # option() in the whisper tree must honour the values below (its policies date from CMake 3.5).
  set(CMAKE_POLICY_DEFAULT_CMP0077 NEW)
  # Its examples only for whisper-cli, which a benchmark compares the engine with; built
  # only when asked for.
  set(WHISPER_BUILD_EXAMPLES ${QUILLORA_BUILD_BENCH})
  set(WHISPER_BUILD_TESTS OFF)
  set(WHISPER_BUILD_SERVER OFF)
  set(WHISPER_ALL_WARNINGS OFF)
  # ggml's CPU code built once per instruction-set level, each a module of its own; the best
  # one this CPU runs is loaded at run time (src/platform/linux/whisper/GgmlCpuBackend), so a
  # build made on one machine runs on any x86-64 and uses the full vector width of the one it
  # runs on. The modules need ggml and whisper as shared libraries: one copy of ggml's state.
  # The levels that change what the speech models' 16-bit weights compute with: any x86-64,
  # SSE4.2, AVX, AVX2 with FMA and F16C, AVX-512. The others of ggml's set add integer and
  # bfloat16 instructions these models never use, at a whole build each.
  set(BUILD_SHARED_LIBS ON)
  set(GGML_BACKEND_DL ON)
  set(GGML_CPU_ALL_VARIANTS ON)
  set(GGML_CPU_VARIANTS ${QUILLORA_GGML_CPU_VARIANTS})
  set(GGML_NATIVE OFF)
  set(GGML_CCACHE OFF)
  set(GGML_ALL_WARNINGS OFF)
  set(CMAKE_AUTOMOC OFF)
  set(CMAKE_POSITION_INDEPENDENT_CODE ON)
  # No debug info for third-party code (a faster build and smaller objects), and the
  # optimisation its own Release build has: the inference loops are its hot path.
  set(CMAKE_C_FLAGS_RELWITHDEBINFO "${CMAKE_C_FLAGS_RELEASE}")
  set(CMAKE_CXX_FLAGS_RELWITHDEBINFO "${CMAKE_CXX_FLAGS_RELEASE}")
  # Third-party code: our warning flags and Qt definitions stay out of it. Directory
  # properties are not scoped by the function, so they are put back afterwards.
  get_directory_property(saved_options COMPILE_OPTIONS)
  get_directory_property(saved_definitions COMPILE_DEFINITIONS)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "" COMPILE_DEFINITIONS "")
  add_subdirectory("${QUILLORA_WHISPER_SOURCE_DIR}" "${CMAKE_BINARY_DIR}/third_party/whisper.cpp" EXCLUDE_FROM_ALL)
  set_directory_properties(PROPERTIES COMPILE_OPTIONS "${saved_options}" COMPILE_DEFINITIONS "${saved_definitions}")
endfunction()
quillora_add_whisper_subdirectory()
# whisper's build puts its libraries and the CPU modules in one folder, as they are installed.
set(QUILLORA_WHISPER_LIBRARY_DIR "${CMAKE_BINARY_DIR}/bin")

include(GNUInstallDirs)
# Installed as the program's own libraries (no headers, no development links), each finding
# the others beside itself; the CPU modules beside them, where the program looks for them.
set(QUILLORA_WHISPER_INSTALL_DIR "${CMAKE_INSTALL_LIBDIR}/quillora")
set(whisper_runtime whisper ggml ggml-base)
foreach(module IN LISTS GGML_AVAILABLE_BACKENDS)
  if(TARGET ${module} AND module MATCHES "^ggml-cpu-")
    list(APPEND whisper_runtime ${module})
  endif()
endforeach()
set_target_properties(${whisper_runtime} PROPERTIES INSTALL_RPATH "$ORIGIN")
set_target_properties(whisper ggml PROPERTIES PUBLIC_HEADER "")
install(TARGETS ${whisper_runtime} LIBRARY DESTINATION "${QUILLORA_WHISPER_INSTALL_DIR}" NAMELINK_SKIP)
