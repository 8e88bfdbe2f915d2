#!/bin/sh
# The built assembler under ":make", at a path of the test's choosing: its
# arguments are recorded, one a line, and it runs as it is.
printf '%s\n' "$@" >"$OSTREL_WORK/arguments"
exec "$OSTREL_ASSEMBLER" "$@"
