# Included by core/src/capture/CMakeLists.txt: the screen of a Wayland session through PipeWire.
pkg_check_modules(PIPEWIRE_CAPTURE REQUIRED IMPORTED_TARGET libpipewire-0.3)
set(_wl ${PROJECT_SOURCE_DIR}/core/src/platform/linux/wayland)
target_sources(zarvo_capture PRIVATE ${_wl}/wayland_screen.cpp ${_wl}/pipewire_screen.cpp
  ${_wl}/pw_params.c)
target_link_libraries(zarvo_capture PRIVATE PkgConfig::PIPEWIRE_CAPTURE zarvo_wayland_session)
