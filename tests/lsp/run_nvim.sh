#!/usr/bin/env bash
# Runs nvim_client.lua in Neovim without a terminal and with no user
# configuration, against the server given as $1, and prints what it checked.
# Exit 77 (skipped) only when Neovim is not installed.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
command -v nvim >/dev/null || { echo "nvim is not installed (tests/deps.sh installs it); skipped"; exit 77; }
work=${WORK_DIR:?}/nvim-client
rm -rf "$work" && mkdir -p "$work"
export OSTREL_LSP=$1 OSTREL_TEST_DIR=$here OSTREL_RESULT=$work/failures OSTREL_LOG=$work/checks
cd "$work"
status=0
timeout 60 nvim --headless -n -i NONE -u NONE -c "luafile $here/nvim_client.lua" </dev/null >"$work/log" 2>&1 || status=$?
cat "$work/checks" 2>/dev/null || true
# No result file means the script never ran to its end.
if [ ! -e "$work/failures" ] || [ -s "$work/failures" ] || [ $status != 0 ]; then
  cat "$work/failures" "$work/log" 2>/dev/null
  echo "nvim client: failed (status $status)"
  exit 1
fi
echo "nvim client: every check passed"
