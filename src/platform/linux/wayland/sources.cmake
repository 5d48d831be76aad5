# Typing in a Wayland session: data control for the selections and a virtual keyboard, on a
# connection of its own. The protocols Debian's wayland-protocols lacks are described in
# protocols/; wayland-scanner makes their client code.
pkg_check_modules(QUILLORA_WAYLAND REQUIRED IMPORTED_TARGET GLOBAL wayland-client xkbcommon)
pkg_get_variable(QUILLORA_WAYLAND_SCANNER wayland-scanner wayland_scanner)
set(wayland_generated ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
file(MAKE_DIRECTORY ${wayland_generated})
set(wayland_outputs)
foreach(protocol wlr-data-control-unstable-v1 ext-data-control-v1 virtual-keyboard-unstable-v1)
  set(xml ${CMAKE_CURRENT_LIST_DIR}/protocols/${protocol}.xml)
  add_custom_command(
    OUTPUT ${wayland_generated}/${protocol}-client-protocol.h ${wayland_generated}/${protocol}-protocol.c
    COMMAND ${QUILLORA_WAYLAND_SCANNER} client-header ${xml} ${wayland_generated}/${protocol}-client-protocol.h
    COMMAND ${QUILLORA_WAYLAND_SCANNER} private-code ${xml} ${wayland_generated}/${protocol}-protocol.c
    DEPENDS ${xml} VERBATIM)
  list(APPEND wayland_outputs ${wayland_generated}/${protocol}-client-protocol.h ${wayland_generated}/${protocol}-protocol.c)
endforeach()
# The library is defined in another directory, where these rules are not seen: a target
# here makes the files first.
add_custom_target(quillora_wayland_protocols DEPENDS ${wayland_outputs})
set_source_files_properties(${wayland_outputs} PROPERTIES GENERATED TRUE)
target_sources(quillora_platform PRIVATE ${wayland_outputs})
add_dependencies(quillora_platform quillora_wayland_protocols)
target_include_directories(quillora_platform PRIVATE ${wayland_generated})
target_sources(quillora_platform PRIVATE
  ${CMAKE_CURRENT_LIST_DIR}/WaylandSeat.h ${CMAKE_CURRENT_LIST_DIR}/WaylandSeat.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaylandPasteboard.h ${CMAKE_CURRENT_LIST_DIR}/WaylandPasteboard.cpp
  ${CMAKE_CURRENT_LIST_DIR}/XWaylandFocusChord.h ${CMAKE_CURRENT_LIST_DIR}/XWaylandFocusChord.cpp
  ${CMAKE_CURRENT_LIST_DIR}/WaylandKeySynthesizer.h ${CMAKE_CURRENT_LIST_DIR}/WaylandKeySynthesizer.cpp
  ${CMAKE_CURRENT_LIST_DIR}/PasteBackends.cpp)
target_link_libraries(quillora_platform PRIVATE PkgConfig::QUILLORA_WAYLAND)
