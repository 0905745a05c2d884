# Included by core/src/input/CMakeLists.txt: input in a Wayland session, through the compositor's
# remote-desktop session or the virtual devices of wlroots compositors (client stubs generated
# from protocols/).
pkg_check_modules(WAYLAND_INPUT REQUIRED IMPORTED_TARGET wayland-client xkbcommon)
find_program(WAYLAND_SCANNER wayland-scanner REQUIRED)
set(_wl ${PROJECT_SOURCE_DIR}/core/src/platform/linux/wayland)
set(_gen ${CMAKE_CURRENT_BINARY_DIR}/wayland-protocols)
set(_generated)
foreach(proto wlr-virtual-pointer-unstable-v1 virtual-keyboard-unstable-v1)
  add_custom_command(
    OUTPUT ${_gen}/${proto}-client-protocol.h ${_gen}/${proto}-protocol.c
    COMMAND ${CMAKE_COMMAND} -E make_directory ${_gen}
    COMMAND ${WAYLAND_SCANNER} client-header ${_wl}/protocols/${proto}.xml
            ${_gen}/${proto}-client-protocol.h
    COMMAND ${WAYLAND_SCANNER} private-code ${_wl}/protocols/${proto}.xml ${_gen}/${proto}-protocol.c
    DEPENDS ${_wl}/protocols/${proto}.xml
    VERBATIM)
  list(APPEND _generated ${_gen}/${proto}-client-protocol.h ${_gen}/${proto}-protocol.c)
endforeach()
target_sources(zarvo_input PRIVATE ${_wl}/desktop_input.cpp ${_wl}/keysym_keyboard.cpp
  ${_wl}/wlr_input.cpp ${_generated})
target_include_directories(zarvo_input PRIVATE ${_gen})
target_link_libraries(zarvo_input PRIVATE PkgConfig::WAYLAND_INPUT PUBLIC zarvo_wayland_session)
