#!/usr/bin/env bash
# Fuzzes every target for a bounded time, all targets at once, and exits
# non-zero on any finding (crash, hang, leak, memory blow-up or a failed
# check of a target).
#
#   fuzz/run.sh [SECONDS]       default: $FUZZ_SECONDS, else 60 per target
#
# FUZZ_BUILD_DIR   the fuzz build (default: build-fuzz in the tree); configured
#                  with clang++ and OSTREL_FUZZ=ON when it does not exist yet
# FUZZ_FORK=N      N worker processes per target (libFuzzer -fork)
# FUZZ_TARGETS     the targets to run (default: all seven)
# JOBS             build jobs (default: the cores, at most 8)
#
# The growing corpus and every finding stay in the build directory, under
# fuzz-corpus/<target>/ and fuzz-findings/<target>/.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
build=${FUZZ_BUILD_DIR:-$root/build-fuzz}
seconds=${1:-${FUZZ_SECONDS:-60}}
targets=${FUZZ_TARGETS:-fuzz_assembler fuzz_huffman fuzz_rle fuzz_gridpack fuzz_gridfile fuzz_disassembler fuzz_lsp}
fork=${FUZZ_FORK:-0}

jobs=${JOBS:-$(n=$(nproc); echo $((n < 8 ? n : 8)))}

case $seconds in
'' | *[!0-9]*) echo "run.sh: seconds must be a whole number, not '$seconds'" >&2; exit 2 ;;
esac
case $jobs in
'' | *[!0-9]* | 0) echo "run.sh: JOBS must be a number of jobs, not '$jobs'" >&2; exit 2 ;;
esac

mkdir -p "$build"
quietly() {
  if ! "$@" >"$build/build.log" 2>&1; then
    tail -40 "$build/build.log" >&2
    echo "run.sh: the fuzz build failed; see $build/build.log" >&2
    exit 1
  fi
}
if [ ! -f "$build/CMakeCache.txt" ]; then
  generator=()
  command -v ninja >/dev/null && generator=(-G Ninja)
  quietly cmake -S "$root" -B "$build" "${generator[@]}" -DCMAKE_BUILD_TYPE=RelWithDebInfo \
    -DCMAKE_CXX_COMPILER=clang++ -DOSTREL_FUZZ=ON -DOSTREL_TESTS=OFF
fi
quietly cmake --build "$build" -j "$jobs"

# The targets' scratch files are many and short-lived, and a target that
# crashes leaves its own behind: all go into one directory removed at the end.
tmp_base=${TMPDIR:-/tmp}
[ -z "${TMPDIR:-}" ] && [ -d /dev/shm ] && [ -w /dev/shm ] && tmp_base=/dev/shm
TMPDIR=$(mktemp -d "$tmp_base/ostrel-fuzz-run.XXXXXX")
export TMPDIR
trap 'rm -rf "$TMPDIR"' EXIT
export ASAN_OPTIONS=${ASAN_OPTIONS:-detect_leaks=1}
export UBSAN_OPTIONS=${UBSAN_OPTIONS:-print_stacktrace=1}

declare -A pids
for t in $targets; do
  bin=$build/bin/$t
  if [ ! -x "$bin" ]; then
    echo "run.sh: $bin was not built" >&2
    exit 1
  fi
  corpus=$build/fuzz-corpus/$t
  findings=$build/fuzz-findings/$t
  mkdir -p "$corpus" "$findings"
  args=(-max_total_time="$seconds" -rss_limit_mb=2048 -timeout=10 -close_fd_mask=3
        -print_final_stats=1 -artifact_prefix="$findings/")
  [ -f "$root/fuzz/$t.dict" ] && args+=(-dict="$root/fuzz/$t.dict")
  [ "$fork" != 0 ] && args+=(-fork="$fork")
  # Room for sources of a few hundred segments.
  [ "$t" = fuzz_assembler ] && args+=(-max_len=8192)
  # New inputs go to the first directory; seeds and regressions are only read.
  dirs=("$corpus" "$root/fuzz/corpus/$t")
  [ -d "$root/fuzz/regressions/$t" ] && dirs+=("$root/fuzz/regressions/$t")
  timeout -k 30 $((seconds + 600)) "$bin" "${args[@]}" "${dirs[@]}" >"$build/$t.log" 2>&1 &
  pids[$t]=$!
done

failed=0
for t in $targets; do
  status=0
  wait "${pids[$t]}" || status=$?
  log=$build/$t.log
  runs=$(sed -n 's/^stat::number_of_executed_units: *//p' "$log" | tail -1)
  [ -n "$runs" ] || runs=$(grep -Eo '^#[0-9]+' "$log" | tail -1 | tr -d '#' || true)
  cov=$(grep -Eo 'cov: [0-9]+ ft: [0-9]+' "$log" | tail -1 || true)
  if [ "$status" = 0 ]; then
    echo "$t: ok, ${runs:-?} runs, ${cov:-no coverage figures}"
  else
    failed=1
    echo "$t: FAILED (status $status), ${runs:-?} runs; log: $log"
    grep -E 'FINDING|ERROR|SUMMARY|Test unit written|artifact_prefix' "$log" | head -20 || tail -20 "$log"
  fi
done
if [ "$failed" != 0 ]; then
  echo "Reproduce with: $build/bin/<target> <file>; minimise with -minimize_crash=1 -runs=10000;"
  echo "keep the input under fuzz/regressions/<target>/."
fi
exit "$failed"
