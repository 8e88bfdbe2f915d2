#!/bin/sh
# Stands in for the assembler under ":make": records its arguments, one a
# line, and prints what a failing run prints.
printf '%s\n' "$@" >"$OSTREL_WORK/arguments"
cat "$OSTREL_TEST_DIR/assembler.gnu" >&2
exit 2
