#!/usr/bin/env bash
# Runs a check script in Vim or Neovim without a terminal, with no user
# configuration: run_vim.sh vim|nvim SCRIPT. Exit 77 (skipped) only when the
# editor is not installed.
set -euo pipefail
editor=$1 script=$2
here=$(cd "$(dirname "$0")" && pwd)
command -v "$editor" >/dev/null || { echo "$editor is not installed (tests/deps.sh installs it); skipped"; exit 77; }
work=${WORK_DIR:?}/$editor-$(basename "$script" .vim)
rm -rf "$work" && mkdir -p "$work"
export OSTREL_TEST_DIR=$here OSTREL_VIM_DIR=$here/../../editors/vim OSTREL_RESULT=$work/failures OSTREL_WORK=$work
cd "$work"
status=0
if [ "$editor" = nvim ]; then
  timeout 60 nvim --headless -n -i NONE -u NONE -S "$here/$script" </dev/null >"$work/log" 2>&1 || status=$?
else
  timeout 60 vim -N -n -i NONE -u NONE -es -S "$here/$script" </dev/null >"$work/log" 2>&1 || status=$?
fi
# No result file means the script never ran to its end.
if [ ! -e "$work/failures" ] || [ -s "$work/failures" ] || [ $status != 0 ]; then
  cat "$work/failures" "$work/log" 2>/dev/null
  echo "$editor $script: failed (status $status)"
  exit 1
fi
echo "$editor $script: every check passed"
