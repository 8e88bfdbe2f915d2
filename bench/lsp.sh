#!/usr/bin/env bash
# The language server's publishDiagnostics time after a one-line change, at
# 50,000 and 100,000 lines (a linear server shows a ratio near 2), with the
# server's peak memory at the larger size.
#
#   bench/lsp.sh [BUILD_DIR]        (default: build-bench/ in the source tree, a Release build)
#
# OSTREL_BENCH_CHANGES: changes timed per size (default 20).
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(mkdir -p "${1:-$ROOT/build-bench}" && cd "${1:-$ROOT/build-bench}" && pwd)
CHANGES=${OSTREL_BENCH_CHANGES:-20}
TIME_BIN=/usr/bin/time
[[ -x $TIME_BIN ]] || { echo "needs GNU time ($TIME_BIN, Debian package time)"; exit 2; }

fresh=()
[[ -f $BUILD/CMakeCache.txt ]] || fresh=(-DOSTREL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release)
cmake -S "$ROOT" -B "$BUILD" "${fresh[@]}" -DOSTREL_BENCH=ON >/dev/null
cmake --build "$BUILD" -j "${JOBS:-4}" --target ostrel-lsp lsp_bench >/dev/null

for lines in 50000 100000; do
  "$BUILD/bin/lsp_bench" "$BUILD/bin/ostrel-lsp" "$lines" "$CHANGES"
done
# The bench client forks the server, so GNU time's peak is the larger of
# the two processes: the server, which holds the text, its tokens and the
# assembly.
"$TIME_BIN" -f 'peak memory at 100000 lines: %M KiB' "$BUILD/bin/lsp_bench" "$BUILD/bin/ostrel-lsp" 100000 3 >/dev/null
