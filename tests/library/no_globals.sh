#!/usr/bin/env bash
# The assembler's core keeps no state of its own: every symbol it defines in
# a writable data section (.data, .bss and their thread-local forms) fails,
# constants (.rodata, .data.rel.ro) and what the C++ runtime or the
# sanitizers bring (DW.ref.*, __asan_*, ...) aside.
#   no_globals.sh LIBRARY
set -euo pipefail
lib=$1
[ -f "$lib" ] || { echo "no library $lib"; exit 1; }
found=$(objdump -t "$lib" | awk '
  NF >= 6 && $0 !~ /\*UND\*/ {
    section = $(NF - 2); name = $NF
    if (section !~ /^\.(data|bss|tdata|tbss)(\.|$)/ || section ~ /^\.data\.rel\.ro/) next
    if (name == section || name ~ /^(DW\.ref\.|__asan|__odr_asan|___asan|__ubsan|__sancov|__tsan|\.L)/) next
    print section, name
  }' | c++filt | sort -u)
if [ -n "$found" ]; then
  echo "writable data in $lib (state belongs in the run's record):"
  echo "$found"
  exit 1
fi
# A check that looks at nothing proves nothing.
objdump -t "$lib" | grep relocate >/dev/null || { echo "no symbols read from $lib"; exit 1; }
echo "no writable data in $(basename "$lib")"
