#!/usr/bin/env bash
# The training run of a profile-guided build: the instrumented assembler on
# every workload of genwork, in the formats bench/run.sh times.
#   pgo-train.sh BIN_DIR PROFILE_DIR WORK_DIR
set -euo pipefail
bin=$1 profile=$2 work=$3
# The build step runs this every time; a profile of the same instrumented
# program stands.
trained=$profile.assembler
if [ -s "$trained" ] && cmp -s "$bin/assembler" "$trained"; then
  exit 0
fi
# Counts add up over runs: a profile left from an earlier training would
# weigh that one in.
rm -rf "$profile" "$work" "$trained"
mkdir -p "$profile" "$work"
for w in mixed mixed-sorted labels undefined segments; do
  "$bin/genwork" "$w" 0.5 "$work"
done
# Some counters hold addresses (of the stack, the heap): without address
# randomisation, from one folder and with one environment they come out the
# same in every training.
cp "$bin/assembler" "$work/assembler"
norandom=()
setarch "$(uname -m)" -R true 2>/dev/null && norandom=(setarch "$(uname -m)" -R)
run() {
  # The undefined workload fails by design; any other status is a fault.
  local expected=$1
  shift
  local status=0
  (cd "$work" && env -i "${norandom[@]}" ./assembler "$@" >/dev/null 2>err) || status=$?
  [ "$status" = "$expected" ] || { cat "$work/err" >&2; echo "pgo-train.sh: assembler $* exited $status" >&2; exit 1; }
}
for w in mixed mixed-sorted labels; do
  run 0 -o out "$w-0.5.ost"
done
run 0 -f native -o out mixed-0.5.ost
run 0 -f littleendian -o out labels-0.5.ost
run 255 -o out undefined-0.5.ost
run 0 -f text -o out segments-0.5.ost
# The workloads are large; the profile is what stays.
rm -rf "$work"
cp "$bin/assembler" "$trained"
