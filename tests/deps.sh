#!/usr/bin/env bash
# Installs what the build and the tests need when the machine lacks it.
# Only Debian packages by name; nothing else is fetched.
set -euo pipefail

need=()
command -v cmake >/dev/null || need+=(cmake)
command -v make >/dev/null || need+=(make)
command -v g++ >/dev/null || need+=(g++)
[ -e /usr/include/gtest/gtest.h ] || need+=(libgtest-dev)
# ostrel-lsp reads and writes its JSON with nlohmann's library
[ -e /usr/include/nlohmann/json.hpp ] || need+=(nlohmann-json3-dev)
# gridfile render writes PNG images
[ -e /usr/include/png.h ] || need+=(libpng-dev)
# The install and package tests: the manual page lint (groff and mandoc),
# the packages' dependencies (cpack uses file and dpkg-shlibdeps), lintian on
# the packages, the pkg-config build.
command -v groff >/dev/null || need+=(groff-base)
command -v mandoc >/dev/null || need+=(mandoc)
command -v lintian >/dev/null || need+=(lintian)
command -v dpkg-shlibdeps >/dev/null || need+=(dpkg-dev)
command -v file >/dev/null || need+=(file)
command -v pkg-config >/dev/null || need+=(pkg-config)
# The editor files' tests: the TextMate grammar under node (its packages come
# from npm, by the lock file), the Vim files in Vim (not vim-tiny, which has no
# syntax) and in Neovim.
command -v node >/dev/null || need+=(nodejs)
command -v npm >/dev/null || need+=(npm)
vim --version 2>/dev/null | grep -c '+syntax' >/dev/null || need+=(vim)
command -v nvim >/dev/null || need+=(neovim)
if [ "${OSTREL_FUZZ_DEPS:-1}" = 1 ]; then
  command -v clang++ >/dev/null || need+=(clang)
  # libFuzzer and the sanitizer runtimes of clang
  ls /usr/lib/llvm-*/lib/clang/*/lib/linux/libclang_rt.fuzzer-x86_64.a >/dev/null 2>&1 || need+=(libclang-rt-dev)
fi

if [ ${#need[@]} -eq 0 ]; then
  exit 0
fi
if [ "$(id -u)" != 0 ]; then
  echo "missing packages: ${need[*]} (install them, or run as root)" >&2
  exit 1
fi
echo "installing: ${need[*]}"
export DEBIAN_FRONTEND=noninteractive
apt-get update -qq
apt-get install -y -qq "${need[@]}" >/dev/null
