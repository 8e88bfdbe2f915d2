#!/usr/bin/env bash
# The whole test suite: a plain build, a build with AddressSanitizer and
# UndefinedBehaviorSanitizer, the assembler library's tests under
# ThreadSanitizer, and a short run of every fuzz target.
# FUZZ_SECONDS sets the fuzzing time per target (0 skips fuzzing); JOBS the
# number of build and test jobs (default: the cores, at most 8, since the
# machine may be shared).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
jobs=${JOBS:-$(n=$(nproc); echo $((n < 8 ? n : 8)))}
case $jobs in
'' | *[!0-9]* | 0) echo "check.sh: JOBS must be a number of jobs, not '$jobs'" >&2; exit 2 ;;
esac
export JOBS=$jobs
fuzz_seconds=${FUZZ_SECONDS:-15}

bash "$root/tests/deps.sh"

build() {
  local dir=$1
  shift
  cmake -S "$root" -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
  cmake --build "$dir" -j "$jobs"
}

echo "== plain build"
build "$root/build"
ctest --test-dir "$root/build" --output-on-failure -j "$jobs"

echo "== AddressSanitizer + UndefinedBehaviorSanitizer"
build "$root/build-san" -DOSTREL_SANITIZE=ON
ASAN_OPTIONS=detect_leaks=1:abort_on_error=1 UBSAN_OPTIONS=halt_on_error=1:print_stacktrace=1 \
  ctest --test-dir "$root/build-san" --output-on-failure -j "$jobs"

echo "== ThreadSanitizer (the assembler library from many threads)"
cmake -S "$root" -B "$root/build-tsan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DOSTREL_TSAN=ON >/dev/null
cmake --build "$root/build-tsan" -j "$jobs" --target library_tests assembler
TSAN_OPTIONS=halt_on_error=1 ctest --test-dir "$root/build-tsan" -L library --output-on-failure

if [ "$fuzz_seconds" != 0 ] && [ -x "$root/fuzz/run.sh" ]; then
  echo "== fuzzing, ${fuzz_seconds}s per target"
  FUZZ_SECONDS=$fuzz_seconds "$root/fuzz/run.sh"
fi
echo "== all checks passed"
