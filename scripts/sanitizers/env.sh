# The sanitizer tree (clang, ASan+UBSan on every target, libFuzzer harnesses) and the runtime
# options of its programs. Sourced by scripts/fuzz and scripts/test.

_SAN_DIR="$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)"
# Halt on the first finding with a stack; leaks are reported (with the suppressions of
# third-party libraries); exit code 1 like a failed test. No strict_string_checks: with it ASan
# reads a length-bounded strndup() argument up to a NUL that need not exist (libxkbcommon-x11
# copies X atom names that way).
export ASAN_OPTIONS="${ASAN_OPTIONS:-detect_leaks=1:halt_on_error=1:abort_on_error=0:detect_stack_use_after_return=1:check_initialization_order=1:suppressions=$_SAN_DIR/asan.supp}"
export UBSAN_OPTIONS="${UBSAN_OPTIONS:-halt_on_error=1:print_stacktrace=1:suppressions=$_SAN_DIR/ubsan.supp}"
export LSAN_OPTIONS="${LSAN_OPTIONS:-suppressions=$_SAN_DIR/lsan.supp:print_suppressions=0}"

# configure_sanitizer_tree DIR: configures DIR with clang-14. Warnings are not errors here: the
# GCC build is CI's warning gate, and a warning only clang gives must not stop the sanitizer run.
configure_sanitizer_tree() {
  local dir="$1"
  # -O1 with line tables: what the sanitizers are made for (usable stacks, far quicker to compile
  # than -O2 -g on the coroutine-heavy network code).
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DZARVO_FUZZ=ON -DZARVO_WERROR=OFF \
    -DZARVO_BUILD_BENCH=OFF -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" ${ZARVO_CMAKE_ARGS:-} >/dev/null
}

# The ThreadSanitizer tree (scripts/test's TSan stage; the tests labelled tsan). Stop at the first
# race with both stacks of a lock-order inversion; third-party findings are suppressed in tsan.supp.
export TSAN_OPTIONS="${TSAN_OPTIONS:-halt_on_error=1:second_deadlock_stack=1:suppressions=$_SAN_DIR/tsan.supp}"

# configure_tsan_tree DIR: configures DIR with clang-14 and -DZARVO_TSAN=ON. No desktop shell
# (Qt's threads are not what this stage checks) and no benchmarks; the server is built, its tests
# are among the threaded ones. Warnings are not errors, as in the ASan tree.
configure_tsan_tree() {
  local dir="$1"
  CC=clang-14 CXX=clang++-14 cmake -S . -B "$dir" -G Ninja -DZARVO_TSAN=ON -DZARVO_WERROR=OFF \
    -DZARVO_BUILD_APP=OFF -DZARVO_BUILD_BENCH=OFF -DZARVO_BUILD_SERVER=ON \
    -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    "-DCMAKE_C_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" \
    "-DCMAKE_CXX_FLAGS_RELWITHDEBINFO=-O1 -gline-tables-only -DNDEBUG" ${ZARVO_CMAKE_ARGS:-} >/dev/null
}

# tsan_run CMD...: runs CMD, without address-space randomisation when the kernel randomises more
# than the 28 bits clang 14's TSan runtime can place its shadow memory around (vm.mmap_rnd_bits,
# 32 on some distribution kernels): its programs would stop at start with "unexpected memory
# mapping". The setting is inherited, so wrapping ctest covers every test it starts.
tsan_run() {
  local bits
  bits="$(cat /proc/sys/vm/mmap_rnd_bits 2>/dev/null || echo 0)"
  if [ "$bits" -gt 28 ]; then
    setarch "$(uname -m)" -R "$@"
  else
    "$@"
  fi
}
