#!/usr/bin/env bash
# Two or more builds of the assembler on one workload, in alternating runs, so that a change
# in the machine's load falls on all of them alike: the median of each and its ratio to the
# first.
#
#   bench/compare.sh WORK_DIR ASSEMBLER...
#
# WORK_DIR holds the workloads of bench/run.sh (BUILD_DIR/bench-work). Environment:
# OSTREL_BENCH_WORKLOAD (default mixed-1), OSTREL_BENCH_ARGS (the assembler's options,
# default none: raw output), OSTREL_BENCH_REPS (runs of each, default 21).
set -euo pipefail

(($# >= 2)) || { echo "usage: $0 WORK_DIR ASSEMBLER..." >&2; exit 2; }
work=$1
shift
workload=${OSTREL_BENCH_WORKLOAD:-mixed-1}
reps=${OSTREL_BENCH_REPS:-21}
read -r -a args <<<"${OSTREL_BENCH_ARGS:-}"
src=$work/$workload.ost
[[ -s $src ]] || { echo "$0: no workload $src (bench/run.sh makes it)" >&2; exit 2; }
out=$(mktemp -d)
trap 'rm -rf "$out"' EXIT

declare -a times
for ((i = 0; i < reps; i++)); do
    for ((k = 0; k < $#; k++)); do
        asm=${*:k+1:1}
        t0=$(date +%s%N)
        "$asm" "${args[@]}" -o "$out/$k" "$src" >/dev/null 2>&1 || true
        t1=$(date +%s%N)
        times[k]+=" $((t1 - t0))"
    done
done
# Every build must give the same bytes, or the times compare different work.
for ((k = 1; k < $#; k++)); do
    cmp -s "$out/0" "$out/$k" || echo "note: ${*:k+1:1} wrote other bytes than ${1}"
done
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
first=
echo "$workload ${args[*]}, $reps alternating runs each; load average $(cut -d ' ' -f 1-3 /proc/loadavg)"
for ((k = 0; k < $#; k++)); do
    read -r -a t <<<"${times[k]}"
    m=$(median "${t[@]}")
    [[ -n $first ]] || first=$m
    awk -v m="$m" -v f="$first" -v name="${*:k+1:1}" 'BEGIN { printf "%9.1f ms  %6.3f  %s\n", m / 1e6, m / f, name }'
done
