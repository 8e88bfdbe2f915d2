#!/usr/bin/env bash
# Disassembler growth on inputs from elsewhere: peak memory, output size and time of
# each case at two sizes, and their ratio. A linear reader shows a ratio near 2.
#
#   bench/disassembler.sh [DISASSEMBLER]     (default: build/bin/disassembler)
set -euo pipefail

ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
DIS=$(realpath "${1:-$ROOT/build/bin/disassembler}")
TIME_BIN=/usr/bin/time
[[ -x $TIME_BIN ]] || { echo "needs GNU time ($TIME_BIN, Debian package time)"; exit 2; }
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT

# A 32-bit value in the host's byte order, as the native container holds it.
host32() {
    local v=$1
    if [[ $(printf '\1\0' | od -An -tu2 | tr -d ' ') == 1 ]]; then
        printf "\\$(printf %03o $((v & 255)))\\$(printf %03o $((v >> 8 & 255)))\\$(printf %03o $((v >> 16 & 255)))\\$(printf %03o $((v >> 24 & 255)))"
    else
        printf "\\$(printf %03o $((v >> 24 & 255)))\\$(printf %03o $((v >> 16 & 255)))\\$(printf %03o $((v >> 8 & 255)))\\$(printf %03o $((v & 255)))"
    fi
}

# make_CASE DIR N: writes the input of size N into DIR and prints the arguments.
make_random() { head -c "$2" /dev/urandom >"$1/in"; echo in; }
make_empty_segments() { { printf OsRl; host32 "$2"; head -c $(($2 * 4)) /dev/zero; } >"$1/in.osr"; echo in.osr; }
make_self_naming() {
    awk -v n="$2" 'BEGIN { for (i = 0; i < n; i++) printf "DATA \"GMdt\" ID %d \"s.rcp\"\n", 900 + i }' >"$1/s.rcp"
    echo s.rcp
}
# One full segment, then a segment cut from it that holds only extern records.
make_externs() {
    {
        printf '2 total segments\nSegment 0:\nsize 32, last split at 32\n'
        for _ in 1 2; do printf ' 1 %.0s' {1..16}; printf '\n'; done
        printf 'Segment 1:\nsize 0, last split at 0\n'
        awk -v n="$2" 'BEGIN { for (i = 0; i < n; i++) printf "extern @%d: %d\n", i % 1000, i }'
        printf '\n'
    } >"$1/dump"
    echo dump
}

# run CASE SIZE [-S]: prints "kbytes seconds output-bytes" of one run.
run() {
    local dir=$WORK/$1-$2
    mkdir -p "$dir"
    local name
    name=$("make_${1//-/_}" "$dir" "$2")
    (cd "$dir" && "$TIME_BIN" -f '%M %e' -o time.txt "$DIS" ${3:-} "$name" >out.txt 2>err.txt || true)
    echo "$(cat "$dir/time.txt" | tail -1) $(stat -c %s "$dir/out.txt") $(stat -c %s "$dir/err.txt") $(stat -c %s "$dir/$name")"
    rm -rf "$dir"
}

printf '%-15s %10s %10s %8s %12s %12s\n' case input peak-KiB seconds stdout stderr
for row in "random 8388608 16777216" "empty-segments 125000 250000" "self-naming 200 400" \
    "externs 100000 200000"; do
    read -r name small large <<<"$row"
    for flag in "" -S; do
        read -r m1 t1 o1 e1 s1 <<<"$(run "$name" "$small" $flag)"
        read -r m2 t2 o2 e2 s2 <<<"$(run "$name" "$large" $flag)"
        printf '%-15s %10s %10s %8s %12s %12s\n' "$name$flag" "$s1" "$m1" "$t1" "$o1" "$e1"
        printf '%-15s %10s %10s %8s %12s %12s\n' "" "$s2" "$m2" "$t2" "$o2" "$e2"
        awk -v a="$m1" -v b="$m2" -v c="$t1" -v d="$t2" \
            'BEGIN { printf "%-15s %10s %10.2f %8.2f   (ratios, large / small)\n", "", "", b / a, (c > 0 ? d / c : 0) }'
    done
done
