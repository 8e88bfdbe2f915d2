#!/bin/sh
# The disassembler under an address-space limit: a 16 MiB input, the most it
# reads, fits in a small multiple of itself, and a limit too small for it
# ends the run with a message and status 1, never an abort.
#
#   disassembler_memory.sh DISASSEMBLER
set -u
dis=$1
dir=$(mktemp -d)
trap 'rm -rf "$dir"' EXIT
failed=0
head -c 16777216 /dev/urandom >"$dir/in"

# 200 MB: about twelve times the input, with room for the program itself.
( ulimit -v 200000 && exec "$dis" "$dir/in" >/dev/null 2>"$dir/err" )
status=$?
if [ $status -ne 0 ]; then
    echo "FAIL: 16 MiB listed under 200 MB: status $status"; cat "$dir/err"; failed=1
fi
( ulimit -v 200000 && exec "$dis" -S "$dir/in" >/dev/null 2>"$dir/err" )
status=$?
if [ $status -ne 0 ]; then
    echo "FAIL: 16 MiB rebuilt as source under 200 MB: status $status"; cat "$dir/err"; failed=1
fi

# 25 MB: the program starts, but the input does not fit.
( ulimit -v 25000 && exec "$dis" -V >/dev/null ) || { echo "FAIL: cannot start under 25 MB"; failed=1; }
( ulimit -v 25000 && exec "$dis" "$dir/in" >"$dir/out" 2>"$dir/err" )
status=$?
if [ $status -ne 1 ] || [ "$(cat "$dir/err")" != "disassembler: out of memory" ]; then
    echo "FAIL: out of memory: status $status, expected 1 and the message"; cat "$dir/err"; failed=1
fi
[ $failed -eq 0 ] && echo "PASS: bounded memory, and out of memory is a message and status 1"
exit $failed
