#!/usr/bin/env bash
# Installs vscode-textmate and vscode-oniguruma from the lock file into the
# build folder (once per lock file) and runs textmate_test.js. Exit 77
# (skipped) only when node, npm or the packages cannot be had.
set -euo pipefail
here=$(cd "$(dirname "$0")" && pwd)
work=${WORK_DIR:?}/node
version=${VERSION:?}
for tool in node npm; do
  command -v $tool >/dev/null || { echo "$tool is not installed (tests/deps.sh installs it); skipped"; exit 77; }
done
mkdir -p "$work"
if ! cmp -s "$here/package-lock.json" "$work/package-lock.json" || [ ! -d "$work/node_modules" ]; then
  cp "$here/package.json" "$here/package-lock.json" "$work/"
  # No install scripts: the packages are plain JavaScript and WebAssembly.
  if ! (cd "$work" && timeout 300 npm ci --ignore-scripts --no-audit --no-fund) >"$work/npm.log" 2>&1; then
    cat "$work/npm.log"
    rm -f "$work/package-lock.json"
    echo "npm ci could not install the grammar's test packages; skipped"
    exit 77
  fi
fi
exec node "$here/textmate_test.js" "$work/node_modules" "$version"
