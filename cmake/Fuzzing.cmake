# ZARVO_FUZZ: the hostile-input build. Every target of the tree gets AddressSanitizer,
# UndefinedBehaviorSanitizer and libFuzzer's coverage hooks (fuzzer-no-link), so one clang build
# serves both the fuzz harnesses (fuzz/, linked with -fsanitize=fuzzer) and a sanitizer run of the
# whole test suite.
if(NOT CMAKE_CXX_COMPILER_ID STREQUAL "Clang" OR NOT CMAKE_C_COMPILER_ID STREQUAL "Clang")
  message(FATAL_ERROR "ZARVO_FUZZ needs clang (CC=clang-14 CXX=clang++-14)")
endif()
if(ZARVO_SANITIZE)
  message(FATAL_ERROR "ZARVO_FUZZ already sanitizes every target; leave ZARVO_SANITIZE off")
endif()
# UBSan's "function" check is left out: clang 14 cannot emit its prologue data for the split
# parts of coroutines ("Cannot represent a difference across sections"), and our asio coroutines
# are everywhere. It only checks calls through a function pointer of the wrong type.
set(ZARVO_FUZZ_FLAGS -fsanitize=address,undefined,fuzzer-no-link -fno-sanitize=function
    -fno-omit-frame-pointer -fno-sanitize-recover=undefined)
add_compile_options(${ZARVO_FUZZ_FLAGS})
add_link_options(-fsanitize=address,undefined)
