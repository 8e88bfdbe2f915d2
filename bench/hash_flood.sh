#!/usr/bin/env bash
# Names chosen against the identifier table's hash beside ordinary names, at
# two sizes: with a hash fixed in advance the chosen ones grow quadratically,
# with the keyed hash both grow linearly and cost the same.
#
#   bench/hash_flood.sh [BUILD_DIR] [ASSEMBLER]
#
# ASSEMBLER (default BUILD_DIR/bin/assembler) lets an older build be timed on
# the same sources. Prints seconds and peak resident set of each run, then the
# ratios that matter: chosen to ordinary names, and each kind at twice the size.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(mkdir -p "${1:-$ROOT/build}" && cd "${1:-$ROOT/build}" && pwd)
WORK=$BUILD/bench-work
fresh=()
[[ -f $BUILD/CMakeCache.txt ]] || fresh=(-DOSTREL_TESTS=OFF -DCMAKE_BUILD_TYPE=Release)
cmake -S "$ROOT" -B "$BUILD" "${fresh[@]}" -DOSTREL_BENCH=ON >/dev/null
cmake --build "$BUILD" --target assembler genwork -j4 >/dev/null
ASM=${2:-$BUILD/bin/assembler}
GEN=$BUILD/bin/genwork
mkdir -p "$WORK"

declare -A secs
for w in names flood; do
    for s in 0.5 1; do
        if [[ ! -s $WORK/$w-$s.info || $GEN -nt $WORK/$w-$s.info ]]; then
            "$GEN" "$w" "$s" "$WORK"
        fi
        src=$WORK/$w-$s.ost
        t0=$(date +%s%N)
        if [[ -x /usr/bin/time ]]; then
            /usr/bin/time -f '%M' -o "$WORK/$w-$s.rss" "$ASM" -o /dev/null "$src"
        else
            "$ASM" -o /dev/null "$src"
            echo '?' >"$WORK/$w-$s.rss"
        fi
        t1=$(date +%s%N)
        secs[$w-$s]=$(awk -v n=$((t1 - t0)) 'BEGIN { printf "%.3f", n / 1e9 }')
        printf '%-6s scale %-4s %9s bytes  %8s s  %8s KB peak\n' "$w" "$s" "$(stat -c %s "$src")" \
            "${secs[$w-$s]}" "$(cat "$WORK/$w-$s.rss")"
    done
done
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.1f", (b > 0 ? a / b : 0) }'; }
printf 'chosen / ordinary at scale 1: %s\n' "$(ratio "${secs[flood-1]}" "${secs[names-1]}")"
printf 'scale 1 / scale 0.5: ordinary %s, chosen %s (2 is linear, 4 quadratic)\n' \
    "$(ratio "${secs[names-1]}" "${secs[names-0.5]}")" "$(ratio "${secs[flood-1]}" "${secs[flood-0.5]}")"
