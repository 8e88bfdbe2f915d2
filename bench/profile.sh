#!/usr/bin/env bash
# The profile of the assembler on mixed, random and sorted by mnemonic: instructions and
# branch mispredictions a statement, user and kernel time, page faults and system calls.
#
#   bench/profile.sh [BUILD_DIR] [ASSEMBLER]     (default: build/ and its bin/assembler)
#
# Counts come from perf stat where the processor's counters can be read, else from
# cachegrind's model of the branch predictor (valgrind --tool=cachegrind --branch-sim=yes);
# times from /usr/bin/time over OSTREL_BENCH_REPS runs (default 20, their mean), system
# calls from strace -c where it is installed. The workloads are those of bench/run.sh, made
# by its genwork in BUILD_DIR/bench-work if they are missing.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(cd "${1:-$ROOT/build}" && pwd)
ASM=${2:-$BUILD/bin/assembler}
WORK=$BUILD/bench-work
REPS=${OSTREL_BENCH_REPS:-20}
[[ -x $ASM ]] || { echo "$0: no assembler $ASM (bench/run.sh builds one)" >&2; exit 2; }
mkdir -p "$WORK"
for w in mixed mixed-sorted; do
    if [[ ! -s $WORK/$w-1.info ]]; then
        [[ -x $BUILD/bin/genwork ]] || cmake --build "$BUILD" --target genwork >/dev/null
        "$BUILD/bin/genwork" "$w" 1 "$WORK"
    fi
done
statements=$(sed -n 's/^statements=//p' "$WORK/mixed-1.info")
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT
per() { awk -v n="$1" -v d="$statements" -v f="${2:-%.1f}" 'BEGIN { printf f, n / d }'; }

counter=cachegrind
if command -v perf >/dev/null && perf stat -x, -e instructions:u,branch-misses:u true 2>&1 >/dev/null |
    grep -q '^[0-9]'; then
    counter=perf
elif ! command -v valgrind >/dev/null; then
    counter=none
fi
echo "profile of $ASM on mixed-1 ($statements statements), counts by $counter"

for w in mixed mixed-sorted; do
    src=$WORK/$w-1.ost
    case $counter in
    perf)
        perf stat -x, -e instructions:u,branch-misses:u -o "$out/perf" "$ASM" -o "$out/o" "$src" >/dev/null 2>&1
        ins=$(awk -F, '$3 ~ /^instructions/ { print $1 }' "$out/perf")
        miss=$(awk -F, '$3 ~ /^branch-misses/ { print $1 }' "$out/perf")
        echo "  $w: instructions $(per "$ins") a statement, branch mispredictions $(per "$miss" %.3f) a statement"
        ;;
    cachegrind)
        valgrind --tool=cachegrind --cache-sim=no --branch-sim=yes --cachegrind-out-file=/dev/null \
            "$ASM" -o "$out/o" "$src" >/dev/null 2>"$out/cg"
        # "==PID== I refs: N" and "==PID== Mispredicts: N ( C cond + I ind)"
        ins=$(sed -n 's/.*I *refs: *//p' "$out/cg" | tr -d ,)
        read -r miss cond ind < <(sed -n 's/.*Mispredicts: *\([0-9,]*\) *( *\([0-9,]*\) cond + *\([0-9,]*\) ind).*/\1 \2 \3/p' "$out/cg" | tr -d ,)
        echo "  $w: instructions $(per "$ins") a statement, branch mispredictions $(per "$miss" %.3f) a statement" \
            "($(per "$cond" %.3f) conditional, $(per "$ind" %.3f) indirect)"
        ;;
    none) echo "  $w: neither perf counters nor valgrind: no counts" ;;
    esac
done

# User and kernel time of the random order. /usr/bin/time counts hundredths of a second, so
# it times REPS runs in one go, and the counts are divided by REPS.
/usr/bin/time -f '%U %S %e %R' -o "$out/time" sh -c 'i=0; while [ $i -lt "$1" ]; do "$2" -o "$3" "$4" >/dev/null 2>&1; i=$((i + 1)); done' \
    - "$REPS" "$ASM" "$out/o" "$WORK/mixed-1.ost"
read -r u s e r <"$out/time"
awk -v u="$u" -v s="$s" -v e="$e" -v r="$r" -v n="$REPS" 'BEGIN {
    share = u + s > 0 ? 100 * s / (u + s) : 0
    printf "  mixed, /usr/bin/time over %d runs, a run: user %.1f ms, system %.1f ms, wall %.1f ms, kernel %.0f%% of the CPU time, %d minor page faults\n", n, 1000 * u / n, 1000 * s / n, 1000 * e / n, share, r / n
}'
if command -v strace >/dev/null; then
    strace -f -c -o "$out/strace" "$ASM" -o "$out/o" "$WORK/mixed-1.ost" >/dev/null 2>&1
    # "% time, seconds, usecs/call, calls, [errors,] syscall"
    awk '$NF == "total" { total = $4 } $NF ~ /^(read|write|writev|mmap|munmap|brk|mremap)$/ { n[$NF] = $4 }
        END { printf "  mixed, strace -c: %d system calls (read %d, write %d, writev %d, mmap %d, munmap %d, brk %d, mremap %d)\n", total, n["read"], n["write"], n["writev"], n["mmap"], n["munmap"], n["brk"], n["mremap"] }' "$out/strace"
fi
