# ZARVO_TSAN: a clang build with ThreadSanitizer on every target, for the tests whose threads are
# ours (the Asio runtime, the blocking pool, callbacks, the server). ASan and TSan cannot share a
# process, so this is a tree of its own beside the ZARVO_FUZZ one.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZARVO_TSAN needs clang (CC=clang-14 CXX=clang++-14)")
endif()
if(ZARVO_FUZZ OR ZARVO_SANITIZE)
  message(FATAL_ERROR "ZARVO_TSAN cannot be combined with ZARVO_FUZZ or ZARVO_SANITIZE "
                      "(ThreadSanitizer and AddressSanitizer exclude each other)")
endif()
add_compile_options(-fsanitize=thread -fno-omit-frame-pointer)
add_link_options(-fsanitize=thread)

# Which tests run under it: those labelled `tsan` (ctest -L tsan), the threaded ones whose threads
# are ours: lib_tests (runtime, blocking pool, callback slots, watch signals), net_tests (the
# signaling WebSocket client with a reader, a sender and a closer at once), control_unit_tests
# (file transfer and the video task against a scripted host), share_tests (the host's control
# channel), share_direct_tests (the direct-LAN endpoint and the server run up to registration; no
# peer connection is made there), c_abi.boundary, and every server_* test (Asio threads, SQLite).
# Left out: GStreamer and GLib are not instrumented, so TSan cannot see their locks and reports
# races that are none wherever our code meets their threads: rtc_loopback_tests, rtc_vanish_tests
# and integration_tests (webrtcbin peer connections), media_tests (GStreamer encoder pipelines).
# Single-threaded tests (protocol, yuv, rtc_unit, input) gain nothing from it; the desktop shell
# is not built in this tree.

# tsan_tests: builds just the executables of the tests labelled tsan. Made once every directory
# is read, when zarvo_add_gtest has listed them; c_abi_test is a plain add_test.
function(zarvo_tsan_tests_target)
  get_property(targets GLOBAL PROPERTY ZARVO_TESTS_LABELLED_tsan)
  if(ZARVO_BUILD_TESTS)
    list(APPEND targets c_abi_test)
  endif()
  add_custom_target(tsan_tests)
  if(targets)
    add_dependencies(tsan_tests ${targets})
  endif()
endfunction()
cmake_language(DEFER DIRECTORY ${CMAKE_SOURCE_DIR} CALL zarvo_tsan_tests_target)
