#!/usr/bin/env bash
# Assembler benchmarks: our raw output checked once against GNU as (and llvm-mc where it is
# installed), ours against both on every workload, random against sorted statement order,
# every workload at three or four scales, peak memory beside output size and, for the
# labels workload, per label.
#
#   bench/run.sh [BUILD_DIR]        (default: build/ in the source tree)
#
# Environment: OSTREL_BENCH_REPS (runs per measurement against the peers, default 5),
# OSTREL_BENCH_ORDER_REPS (runs of each order of mixed, default 21),
# OSTREL_BENCH_SCALE_REPS (runs per workload and scale, default 9), OSTREL_BENCH_LIMIT
# (seconds one run may take before it is given up, default 60), OSTREL_BENCH_CODEC=0 to
# skip the codec benchmark at the end.
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
BUILD=$(mkdir -p "${1:-$ROOT/build}" && cd "${1:-$ROOT/build}" && pwd)
WORK=$BUILD/bench-work
REPS=${OSTREL_BENCH_REPS:-5}
ORDER_REPS=${OSTREL_BENCH_ORDER_REPS:-21}
SCALE_REPS=${OSTREL_BENCH_SCALE_REPS:-9}
LIMIT=${OSTREL_BENCH_LIMIT:-60}
WORKLOADS=(mixed mixed-sorted commented labels undefined segments)
# mixed and labels also run at twice the double size (6 million statements, 800,000
# labels), so that their last doubling is timed on runs of most of a second; mixed-sorted,
# the statements of mixed in order of their mnemonics, and commented, the statements of
# mixed with comments, only at normal size.
scales_of() {
    case $1 in
    mixed | labels) echo 0.5 1 2 4 ;;
    mixed-sorted | commented) echo 1 ;;
    *) echo 0.5 1 2 ;;
    esac
}
HAVE_MC=0
command -v llvm-mc >/dev/null && HAVE_MC=1
FAILED=0

say() { printf '%s\n' "$*"; }
fail() { say "FAIL: $*"; FAILED=1; }

# ---- build (Release) ----
# A fresh build dir needs no test suite; an existing one keeps its own settings.
fresh=()
if [[ ! -f $BUILD/CMakeCache.txt ]]; then
    fresh=(-DOSTREL_TESTS=OFF)
    command -v ninja >/dev/null && fresh+=(-G Ninja)
fi
cmake -S "$ROOT" -B "$BUILD" "${fresh[@]}" -DCMAKE_BUILD_TYPE=Release -DOSTREL_BENCH=ON >/dev/null
cmake --build "$BUILD" --target assembler genwork -j"$(nproc)" >/dev/null
HAVE_CODEC=0
# grep reads to the end: with -q it would stop early and the pipe would fail.
if cmake --build "$BUILD" --target help | grep -w codec_bench >/dev/null; then
    cmake --build "$BUILD" --target codec_bench -j"$(nproc)" >/dev/null
    HAVE_CODEC=1
fi
ASM=$BUILD/bin/assembler
GEN=$BUILD/bin/genwork

# Peak memory needs GNU time; Debian's package brings it, but only root may install it.
TIME_BIN=/usr/bin/time
if [[ ! -x $TIME_BIN ]]; then
    if [[ $(id -u) == 0 ]]; then
        apt-get install -y time >/dev/null 2>&1 || { apt-get update >/dev/null 2>&1 && apt-get install -y time >/dev/null 2>&1; } || true
    fi
    [[ -x $TIME_BIN ]] || { say "note: $TIME_BIN missing and not installable: peak memory skipped"; TIME_BIN=; }
fi

# ---- workloads ----
mkdir -p "$WORK"
for w in "${WORKLOADS[@]}"; do
    for s in $(scales_of "$w"); do
        # The .info file is written last, so its presence means a complete workload.
        if [[ ! -s $WORK/$w-$s.info || $GEN -nt $WORK/$w-$s.info ]]; then
            "$GEN" "$w" "$s" "$WORK"
        fi
    done
done
info() { sed -n "s/^$2=//p" "$WORK/$1.info"; }

# ---- helpers ----
# timed OUT ERR CMD...: runs CMD once; sets T_NS (wall time) and RC.
timed() {
    local out=$1 err=$2 t0 t1
    shift 2
    t0=$(date +%s%N)
    set +e
    "$@" >"$out" 2>"$err"
    RC=$?
    set -e
    t1=$(date +%s%N)
    T_NS=$((t1 - t0))
}
median() { printf '%s\n' "$@" | sort -n | sed -n "$((($# + 1) / 2))p"; }
ms() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1e6 }'; }
ratio() { awk -v a="$1" -v b="$2" 'BEGIN { printf "%.3f", a / b }'; }
bytes_of() { stat -c %s "$1"; }
mib() { awk -v n="$1" 'BEGIN { printf "%.1f", n / 1048576 }'; }

# Arguments and output of our assembler for workload W at scale S.
asm_args() {
    case $1 in
    segments) ASM_ARGS=(-f text -o "$WORK/$1-$2.out" "$WORK/$1-$2.ost") ;;
    *) ASM_ARGS=(-o "$WORK/$1-$2.out" "$WORK/$1-$2.ost") ;;
    esac
}

rev=$(git -C "$ROOT" rev-parse --short HEAD 2>/dev/null || echo unknown)
git -C "$ROOT" diff --quiet HEAD -- assembler gridpack 2>/dev/null || rev+=" with local changes"
say "Ostrel assembler benchmarks: source $rev; $(nproc) cores, $(uname -m); $(as --version | head -n 1)"
((HAVE_MC)) && say "second peer: llvm-mc, $(llvm-mc --version | grep -o -m 1 'LLVM version [0-9.]*')"
say "runs per measurement $REPS against the peers, $SCALE_REPS per workload and scale, limit ${LIMIT}s a run; load average at start $(cut -d ' ' -f 1-3 /proc/loadavg)"
say ""

# ---- check: the twins for the peers stand for our output ----
# Every twin gives as many bytes as our raw output; those of mixed, mixed-sorted and
# commented the same bytes, with as + objcopy and with llvm-mc + objcopy.
peer_bin() { # PEER WORKLOAD: assembles the twin at normal size into WORKLOAD-1.PEER.bin
    case $1 in
    as) as -o "$WORK/$2-1.$1.o" "$WORK/$2-1.s" ;;
    mc) llvm-mc -filetype=obj -o "$WORK/$2-1.$1.o" "$WORK/$2-1.s" ;;
    esac
    objcopy -O binary -j .text "$WORK/$2-1.$1.o" "$WORK/$2-1.$1.bin"
}
peers=(as)
((HAVE_MC)) && peers+=(mc)
for w in "${WORKLOADS[@]}"; do
    for p in "${peers[@]}"; do
        peer_bin "$p" "$w"
        [[ $(bytes_of "$WORK/$w-1.$p.bin") == "$(info "$w-1" raw_bytes)" ]] ||
            fail "$p on the twin of $w-1 gives $(bytes_of "$WORK/$w-1.$p.bin") bytes, ours $(info "$w-1" raw_bytes)"
    done
done
for w in mixed mixed-sorted commented; do
    asm_args "$w" 1
    timed /dev/null "$WORK/check.err" "$ASM" "${ASM_ARGS[@]}"
    [[ $RC == 0 ]] || fail "assembler exited $RC on $w-1"
    [[ $(bytes_of "$WORK/$w-1.out") == "$(info "$w-1" raw_bytes)" ]] || fail "$w-1 output size differs from the generator's count"
    for p in "${peers[@]}"; do
        if cmp -s "$WORK/$w-1.out" "$WORK/$w-1.$p.bin"; then
            say "check: raw output of $w-1 equals $p + objcopy -O binary ($(bytes_of "$WORK/$w-1.out") bytes)"
        else
            fail "raw output of $w-1 differs from $p + objcopy -O binary: $(cmp "$WORK/$w-1.out" "$WORK/$w-1.$p.bin" 2>&1 | head -n 1)"
        fi
    done
done
say "check: the twins of labels, undefined and segments give as many bytes as our raw output"
say ""

# ---- ours against as (and llvm-mc) on every workload, alternating runs ----
declare -A PEER_T
for ((i = 0; i < REPS; i++)); do
    for w in "${WORKLOADS[@]}"; do
        asm_args "$w" 1
        timed /dev/null /dev/null "$ASM" "${ASM_ARGS[@]}"
        PEER_T[$w.ours]+=" $T_NS"
        timed /dev/null /dev/null as -o "$WORK/$w-1.as.o" "$WORK/$w-1.s"
        PEER_T[$w.as]+=" $T_NS"
        if ((HAVE_MC)); then
            timed /dev/null /dev/null llvm-mc -filetype=obj -o "$WORK/$w-1.mc.o" "$WORK/$w-1.s"
            PEER_T[$w.mc]+=" $T_NS"
        fi
    done
done
med_of() {
    local t
    read -r -a t <<<"${PEER_T[$1]}"
    median "${t[@]}"
}
say "ours against the peers at normal size, $REPS alternating runs each (median ms):"
printf '  %-13s %9s %9s %8s %11s %11s\n' workload ours as ours/as llvm-mc ours/llvm-mc
for w in "${WORKLOADS[@]}"; do
    o=$(med_of "$w.ours") a=$(med_of "$w.as")
    mc_ms=- mc_r=-
    if ((HAVE_MC)); then
        m=$(med_of "$w.mc")
        mc_ms=$(ms "$m") mc_r=$(ratio "$o" "$m")
    fi
    printf '  %-13s %9s %9s %8s %11s %11s\n' "$w" "$(ms "$o")" "$(ms "$a")" "$(ratio "$o" "$a")" "$mc_ms" "$mc_r"
done
r_as=$(ratio "$(med_of mixed.ours)" "$(med_of mixed.as)")
verdict=met
awk -v r="$r_as" 'BEGIN { exit !(r <= 0.10) }' || verdict="NOT met"
say "mixed: ours/as $r_as (target <= 0.10: $verdict)"
say ""

# ---- statement order: random against sorted by mnemonic ----
# The same statements and bytes; the sorted order makes the jump on each statement's form
# predictable, so the ratio is what mispredicting it costs.
random=() sorted=()
for ((i = 0; i < ORDER_REPS; i++)); do
    asm_args mixed 1
    timed /dev/null /dev/null "$ASM" "${ASM_ARGS[@]}"
    random+=("$T_NS")
    asm_args mixed-sorted 1
    timed /dev/null /dev/null "$ASM" "${ASM_ARGS[@]}"
    sorted+=("$T_NS")
done
m_random=$(median "${random[@]}") m_sorted=$(median "${sorted[@]}")
r_order=$(ratio "$m_random" "$m_sorted")
verdict=met
awk -v r="$r_order" 'BEGIN { exit !(r <= 1.05) }' || verdict="NOT met"
say "statement order, $ORDER_REPS alternating runs each: random $(ms "$m_random") ms, sorted $(ms "$m_sorted") ms, random/sorted $r_order (target <= 1.05: $verdict)"
say ""

# ---- every workload at every scale ----
# The first run of each measurement also takes peak memory (GNU time) and is limited to
# LIMIT seconds; it is a warm-up unless the workload is too slow for repeated runs. The
# timed runs then take the scales of a workload in turn, so that a change in the load of
# the machine falls on all of them alike and leaves the ratios between them.
declare -A MED PEAK OUTB STATUS REPS_OF TIMES CHECK
printf '%-12s %5s %9s %8s %10s %9s %11s %4s %9s  %s\n' \
    workload scale stmts src_MiB out_bytes segments median_ms runs peak_MiB check
for w in "${WORKLOADS[@]}"; do
    most=0
    for s in $(scales_of "$w"); do
        id=$w-$s
        asm_args "$w" "$s"
        mem=()
        [[ -n $TIME_BIN ]] && mem=("$TIME_BIN" -v -o "$WORK/$id.time")
        # A failed run leaves no output, so one from an earlier run must not stand in.
        rm -f "$WORK/$id.out"
        timed /dev/null "$WORK/$id.err" timeout "$LIMIT" "${mem[@]}" "$ASM" "${ASM_ARGS[@]}"
        first=$T_NS
        check=ok
        TIMES[$id]=
        if [[ $RC == 124 ]]; then
            MED[$id]=timeout
            check="over ${LIMIT}s"
            REPS_OF[$id]=0
        else
            MED[$id]=
            [[ $RC == "$(info "$id" exit)" ]] || check="exit $RC, expected $(info "$id" exit)"
            if [[ $w == undefined ]]; then
                n=$(grep -c 'Undefined external symbol: ' "$WORK/$id.err" || true)
                [[ $n == "$(info "$id" messages)" ]] || check="$n messages, expected $(info "$id" messages)"
            fi
            if [[ $w == undefined ]]; then
                [[ ! -e $WORK/$id.out ]] || check="a failed run wrote $WORK/$id.out"
            elif [[ $w == segments ]]; then
                n=$(head -n 1 "$WORK/$id.out" | awk '{ print $1 }')
                [[ $n == "$(info "$id" segments)" ]] || check="$n segments, expected $(info "$id" segments)"
            elif [[ $(bytes_of "$WORK/$id.out") != "$(info "$id" raw_bytes)" ]]; then
                check="output $(bytes_of "$WORK/$id.out") bytes, expected $(info "$id" raw_bytes)"
            fi
            # Slow workloads get fewer runs so the whole suite stays within minutes.
            reps=$SCALE_REPS
            ((first > 2000000000 && reps > 3)) && reps=3
            ((first > 10000000000)) && reps=0
            REPS_OF[$id]=$reps
            ((reps == 0)) && TIMES[$id]=$first
            ((reps > most)) && most=$reps
        fi
        CHECK[$id]=$check
        [[ $check == ok ]] || fail "$id: $check"
        OUTB[$id]=$(bytes_of "$WORK/$id.out" 2>/dev/null || echo -)
        [[ ${MED[$id]} == timeout ]] && OUTB[$id]=-
        PEAK[$id]=
        if [[ -n $TIME_BIN && -f $WORK/$id.time ]]; then
            PEAK[$id]=$(sed -n 's/.*Maximum resident set size (kbytes): //p' "$WORK/$id.time")
        fi
    done
    for ((i = 0; i < most; i++)); do
        for s in $(scales_of "$w"); do
            id=$w-$s
            ((i < ${REPS_OF[$id]})) || continue
            asm_args "$w" "$s"
            timed /dev/null "$WORK/$id.err" "$ASM" "${ASM_ARGS[@]}"
            TIMES[$id]+=" $T_NS"
        done
    done
    for s in $(scales_of "$w"); do
        id=$w-$s
        read -r -a times <<<"${TIMES[$id]}"
        [[ ${MED[$id]} == timeout ]] || MED[$id]=$(median "${times[@]}")
        med_txt=${MED[$id]}
        [[ $med_txt == timeout ]] || med_txt=$(ms "$med_txt")
        peak_txt=-
        [[ -n ${PEAK[$id]} ]] && peak_txt=$(mib $((PEAK[$id] * 1024)))
        printf '%-12s %5s %9s %8s %10s %9s %11s %4s %9s  %s\n' "$w" "$s" "$(info "$id" statements)" \
            "$(mib "$(bytes_of "$WORK/$id.ost")")" "${OUTB[$id]}" "$(info "$id" segments)" "$med_txt" \
            "${#times[@]}" "$peak_txt" "${CHECK[$id]}"
    done
done
say ""

# ---- scaling and memory against their targets ----
say "scaling (median time ratio; target <= 2.2 at each doubling from normal size up):"
for w in "${WORKLOADS[@]}"; do
    [[ $w == mixed-sorted || $w == commented ]] && continue
    line=$(printf '  %-10s' "$w")
    for pair in "1 0.5" "2 1" "4 2"; do
        read -r hi lo <<<"$pair"
        [[ -n ${MED[$w-$hi]:-} && -n ${MED[$w-$lo]:-} ]] || continue
        a=${MED[$w-$hi]} b=${MED[$w-$lo]}
        if [[ $b == timeout ]]; then
            r="n/a"
        elif [[ $a == timeout ]]; then
            r=">$(ratio $((LIMIT * 1000000000)) "$b")"
        else
            r=$(ratio "$a" "$b")
        fi
        line+=$(printf '   %s/%s %8s' "$hi" "$lo" "$r")
    done
    say "$line"
done
if [[ -n ${PEAK[mixed-1]} ]]; then
    peak=$((PEAK[mixed-1] * 1024))
    limit=$((3 * OUTB[mixed-1] + 16 * 1048576))
    verdict=met
    ((peak <= limit)) || verdict="NOT met"
    say "memory on mixed-1: peak $(mib "$peak") MiB, output $(mib "${OUTB[mixed-1]}") MiB, limit 3 x output + 16 MiB = $(mib "$limit") MiB: $verdict"
fi
if [[ -n $TIME_BIN ]]; then
    line="peak memory per label (target <= 64 bytes at 800,000):"
    for s in $(scales_of labels); do
        n=$(info "labels-$s" labels)
        [[ -n ${PEAK[labels-$s]} && -n $n && $n != 0 ]] || continue
        per=$(awk -v p="${PEAK[labels-$s]}" -v n="$n" 'BEGIN { printf "%.1f", p * 1024 / n }')
        line+=" $n labels $per B;"
        if [[ $s == 4 ]]; then
            verdict=met
            awk -v b="$per" 'BEGIN { exit !(b <= 64) }' || verdict="NOT met"
            line+=" $verdict"
        fi
    done
    say "$line"
fi
say ""

# ---- codec throughput ----
if [[ $HAVE_CODEC == 1 && ${OSTREL_BENCH_CODEC:-1} != 0 ]]; then
    say "codec throughput (Google Benchmark, 16 MiB per iteration):"
    "$BUILD/bin/codec_bench" --benchmark_counters_tabular=true
fi

exit "$FAILED"
