#!/usr/bin/env bash
# Checks of what `cmake --install` and `cpack -G DEB` deliver. Run by ctest:
#
#   checks.sh stage      install into the staging prefix (and once with DESTDIR)
#   checks.sh programs   the staged files, and the staged programs against the build's
#   checks.sh consumer   MODE: an outside project built against the staged library
#   checks.sh deb        the package: its fields, its files, its programs
#   checks.sh man        every manual page through groff's warnings
#   checks.sh completion the bash completion of every program
#
# Settings come from the environment: SOURCE_DIR, BUILD_DIR, WORK_DIR (this
# test directory in the build), VERSION, LIBDIR (the library folder below the
# prefix), PROGRAMS (the programs this build installs), CXX, CXXFLAGS (for the
# outside project).
set -euo pipefail

fail() {
  echo "FAIL: $*" >&2
  exit 1
}

stage=$WORK_DIR/stage
scratch=$(mktemp -d)
trap 'rm -rf "$scratch"' EXIT

# The same command run by two builds of the programs (each found through PATH,
# so argv[0] is the bare name) must print, exit and write the same.
run_in() {
  local bin=$1 dir=$2
  shift 2
  (cd "$dir" && status=0 && PATH=$bin:$PATH "$@" >"$dir.out" 2>"$dir.err" || status=$?; echo $status >"$dir.status")
}
same_run() {
  local installed=$1 name=$2
  shift 2
  local case_dir=$scratch/$name
  rm -rf "$case_dir"
  mkdir -p "$case_dir"
  for side in a b; do
    mkdir -p "$case_dir/$side"
    printf '# 1\n. 0\n~ 95\n' >"$case_dir/$side/tiles.dat"
  done
  run_in "$BUILD_DIR/bin" "$case_dir/a" "$@"
  run_in "$installed" "$case_dir/b" "$@"
  for part in out err status; do
    cmp -s "$case_dir/a.$part" "$case_dir/b.$part" || fail "$name: $part differs: $(head -c 300 "$case_dir/a.$part") / $(head -c 300 "$case_dir/b.$part")"
  done
  diff -r "$case_dir/a" "$case_dir/b" >/dev/null || fail "$name: the written files differ"
}

# Every program the build installs, run the same way from both places; the
# assembler on the bundled example in every format.
compare_programs() {
  local bin=$1 docdir=$2
  local example=$docdir/examples/countdown.ost
  cmp -s "$example" "$SOURCE_DIR/examples/countdown.ost" || fail "the bundled example is not installed as $example"
  for program in $PROGRAMS; do
    [ -x "$bin/$program" ] || fail "$program is not installed in $bin"
    same_run "$bin" "$program-help" "$program" -h
  done
  same_run "$bin" assembler-version assembler -V
  same_run "$bin" assembler-raw assembler "$example"
  for format in bigendian littleendian reverse text native palmos ticalc; do
    same_run "$bin" "assembler-$format" assembler -f "$format" -o countdown "$example"
  done
  same_run "$bin" gridpack gridpack '##...#~~' '~#x#'
  # The runs above must have done something.
  [ -s "$scratch/assembler-palmos/a/countdown_0.dat" ] || fail "assembler -f palmos wrote no data file"
  [ -s "$scratch/gridpack/a.out" ] || fail "gridpack printed nothing"
  # The banner's copyright line is the licence's.
  grep -qxF "$(sed -n 3p "$scratch/assembler-version/a.out")" "$docdir/LICENSE" || fail "the banner's copyright line is not in LICENSE"
}

check_stage() {
  rm -rf "$stage"
  cmake --install "$BUILD_DIR" --prefix "$stage" >/dev/null
  # DESTDIR puts the files below it, and the pkg-config file names the prefix.
  DESTDIR=$scratch/dest cmake --install "$BUILD_DIR" --prefix /opt/ostrel >/dev/null
  [ -x "$scratch/dest/opt/ostrel/bin/assembler" ] || fail "DESTDIR install has no assembler"
  grep -qx 'prefix=/opt/ostrel' "$scratch/dest/opt/ostrel/$LIBDIR/pkgconfig/ostrel-codec.pc" ||
    fail "pkg-config file of the DESTDIR install does not name its prefix"
}

check_programs() {
  [ -d "$stage/bin" ] || fail "no staged install"
  # Exactly the programs of this build, each with its page and completion.
  local installed
  installed=$(cd "$stage/bin" && ls | sort | tr '\n' ' ')
  [ "$installed" = "$(printf '%s\n' $PROGRAMS | sort | tr '\n' ' ')" ] ||
    fail "bin/ holds '$installed', expected '$PROGRAMS'"
  for program in $PROGRAMS; do
    [ -f "$stage/share/man/man1/$program.1" ] || fail "$program has no manual page in section 1"
    local completion=$stage/share/bash-completion/completions/$program
    [ -f "$completion" ] || fail "$program has no bash completion"
    bash -c "source '$completion' && complete -p $program" >/dev/null || fail "the completion of $program registers nothing"
  done
  for page in "$SOURCE_DIR"/man/*.[15]; do
    local section=${page##*.}
    cmp -s "$page" "$stage/share/man/man$section/$(basename "$page")" || fail "$(basename "$page") is not installed"
  done
  # The library: soname, links, headers, package files, all at the one version.
  local lib=$stage/$LIBDIR
  [ "$(readlink "$lib/libostrelcodec.so")" = libostrelcodec.so.${VERSION%%.*} ] || fail "libostrelcodec.so does not point at the soname"
  [ "$(readlink "$lib/libostrelcodec.so.${VERSION%%.*}")" = "libostrelcodec.so.$VERSION" ] || fail "the soname link does not point at the library"
  readelf -d "$lib/libostrelcodec.so.$VERSION" | grep -q "SONAME.*\[libostrelcodec.so.${VERSION%%.*}\]" || fail "wrong soname"
  [ -f "$lib/libostrelcodec.a" ] || fail "no static library"
  [ "$(readlink "$lib/libostrelasm.so")" = libostrelasm.so.${VERSION%%.*} ] || fail "libostrelasm.so does not point at the soname"
  readelf -d "$lib/libostrelasm.so.$VERSION" | grep -q "SONAME.*\[libostrelasm.so.${VERSION%%.*}\]" || fail "wrong soname of libostrelasm"
  [ -f "$lib/libostrelasm.a" ] || fail "no static assembler library"
  [ -f "$stage/include/ostrel/assembler.h" ] || fail "include/ostrel/assembler.h is not installed"
  grep -qx "Version: $VERSION" "$lib/pkgconfig/ostrel-asm.pc" || fail "pkg-config file of the assembler is not at $VERSION"
  for header in rle.h huffman.h tiles.h; do
    [ -f "$stage/include/ostrel/$header" ] || fail "include/ostrel/$header is not installed"
  done
  grep -q "PACKAGE_VERSION \"$VERSION\"" "$lib/cmake/ostrel/ostrelConfigVersion.cmake" || fail "package version file is not at $VERSION"
  grep -qx "Version: $VERSION" "$lib/pkgconfig/ostrel-codec.pc" || fail "pkg-config file is not at $VERSION"
  grep -qx "prefix=$stage" "$lib/pkgconfig/ostrel-codec.pc" || fail "pkg-config file does not name the prefix"
  for doc in README.md LICENSE examples/countdown.ost docs/gridpack.md; do
    [ -f "$stage/share/doc/ostrel/$doc" ] || fail "share/doc/ostrel/$doc is not installed"
  done
  compare_programs "$stage/bin" "$stage/share/doc/ostrel"
}

check_consumer() {
  local mode=$1 dir=$WORK_DIR/consumer-$1
  rm -rf "$dir"
  local find=(-DCMAKE_PREFIX_PATH="$stage")
  [ "$mode" = pkg-config ] && find=()
  PKG_CONFIG_PATH=$stage/$LIBDIR/pkgconfig cmake -S "$SOURCE_DIR/tests/install/consumer" -B "$dir" \
    -DOSTREL_FIND="$mode" "${find[@]}" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$CXXFLAGS" >"$scratch/log" 2>&1 ||
    { cat "$scratch/log" >&2; fail "the outside project does not configure through $mode"; }
  cmake --build "$dir" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; fail "the outside project does not build through $mode"; }
  # It must use the staged library, not a copy from elsewhere.
  local ldd_out
  ldd_out=$(ldd "$dir/consumer")
  grep -q "libostrelcodec.so.${VERSION%%.*} => $stage/$LIBDIR/" <<<"$ldd_out" || fail "consumer does not load the staged library: $ldd_out"
  grep -q "libostrelasm.so.${VERSION%%.*} => $stage/$LIBDIR/" <<<"$ldd_out" || fail "consumer does not load the staged assembler library: $ldd_out"
  for program in "$dir"/consumer*; do
    "$program" || fail "$(basename "$program") ($mode) failed"
  done
}

check_deb() {
  local dir=$WORK_DIR/deb
  rm -rf "$dir"
  (cd "$BUILD_DIR" && cpack -G DEB -B "$dir" >"$scratch/log" 2>&1) || { cat "$scratch/log" >&2; fail "cpack failed"; }
  local arch deb
  arch=$(dpkg --print-architecture)
  deb=$dir/ostrel_${VERSION}_$arch.deb
  [ -f "$deb" ] || fail "no $(basename "$deb"): $(ls "$dir")"
  field() { dpkg-deb -f "$deb" "$1"; }
  [ "$(field Package)" = ostrel ] || fail "Package: $(field Package)"
  [ "$(field Version)" = "$VERSION" ] || fail "Version: $(field Version)"
  [ "$(field Architecture)" = "$arch" ] || fail "Architecture: $(field Architecture)"
  field Description | head -1 | grep -q 'Ostrel' || fail "Description: $(field Description)"
  # Dependencies come from the binaries.
  field Depends | grep -q 'libc6 (>=' || fail "Depends lacks libc6: $(field Depends)"
  field Depends | grep -q 'libstdc++6 (>=' || fail "Depends lacks libstdc++6: $(field Depends)"
  dpkg-deb --ctrl-tarfile "$deb" | tar -xO ./shlibs | grep -q "^libostrelcodec ${VERSION%%.*} ostrel" || fail "no shlibs entry for the library"
  # The package holds exactly what an install into /usr does.
  DESTDIR=$scratch/usr-install cmake --install "$BUILD_DIR" --prefix /usr >/dev/null
  (cd "$scratch/usr-install" && find . ! -type d | sort) >"$scratch/installed.list"
  dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | sort >"$scratch/packaged.list"
  diff "$scratch/installed.list" "$scratch/packaged.list" >&2 || fail "the package's files differ from an install into /usr"
  grep -qx './usr/share/man/man1/assembler.1' "$scratch/packaged.list" || fail "no manual page in the package"
  # Unpacked anywhere, the programs run on the example from the documentation.
  dpkg-deb -x "$deb" "$scratch/root"
  grep -qx 'prefix=/usr' "$scratch/root/usr/$LIBDIR/pkgconfig/ostrel-codec.pc" || fail "the packaged pkg-config file does not name /usr"
  compare_programs "$scratch/root/usr/bin" "$scratch/root/usr/share/doc/ostrel"
}

check_man() {
  local pages=("$SOURCE_DIR"/man/*.[1-9]) bad=0
  [ -e "${pages[0]}" ] || fail "no manual pages"
  for page in "${pages[@]}"; do
    local warnings
    warnings=$(groff -man -ww -z "$page" 2>&1)
    if [ -n "$warnings" ]; then
      echo "$(basename "$page"): $warnings" >&2
      bad=1
    fi
    local sections=(NAME SYNOPSIS DESCRIPTION OPTIONS "EXIT STATUS" EXAMPLES "SEE ALSO")
    [ "${page##*.}" = 1 ] || sections=(NAME DESCRIPTION "SEE ALSO")
    for section in "${sections[@]}"; do
      grep -q "^\.SH \"\?$section\"\?$" "$page" || { echo "$(basename "$page"): no $section section" >&2; bad=1; }
    done
  done
  [ $bad = 0 ] || fail "manual page lint"
}

# What a completion offers for the words given, the last one being typed.
complete_words() {
  local file=$1
  shift
  bash -c 'source "$1"; shift; COMP_WORDS=("$@"); COMP_CWORD=$(($# - 1))
           fn=$(complete -p "$1" | sed "s/.*-F \([^ ]*\) .*/\1/"); "$fn"
           [ ${#COMPREPLY[@]} = 0 ] || printf "%s\n" "${COMPREPLY[@]}"' \
    - "$file" "$@" | sort | tr '\n' ' '
}

check_completion() {
  local dir=$SOURCE_DIR/completion keywords='bigendian littleendian native palmos reverse text ticalc '
  mkdir -p "$scratch/files" && cd "$scratch/files" && touch prog.ost prog.rcp
  # The words before the one being typed | the word being typed | what is offered.
  local cases=(
    "assembler -f||$keywords"
    "assembler -f|t|text ticalc "
    "assembler|--|--help --listing= --version "
    "assembler|--listing=prog.o|prog.ost "
    "assembler --listing =|prog.r|prog.rcp "
    "assembler -o||prog.ost prog.rcp "
    "assembler -f text|prog.o|prog.ost "
    "assembler|prog.|prog.ost "
    "gridpack|-|-d -h "
    "gridpack -d|#.|"
    "disassembler -f||$keywords"
    "disassembler|-|--help --version -S -V -f -h -o "
    "disassembler|prog.r|prog.rcp "
    "gridfile||--help --version -V -h decode encode info render "
    "gridfile encode|--|--help --huffman --pad --stride --tiles --version "
    "gridfile encode --stride||rows "
    "gridfile decode|--|--count --help --huffman --max-size --size --stride --tiles --version --width "
    "gridfile decode --stride||rows "
    "gridfile info|-|--count --help --huffman --size --version -V -h "
    "gridfile render|--|--count --grid --help --huffman --palette --scale --size --stride --version --width "
    "gridfile render --palette|p|prog.ost prog.rcp "
    "gridfile encode --tiles|p|prog.ost prog.rcp "
  )
  for entry in "${cases[@]}"; do
    local before current expected got
    IFS='|' read -r before current expected <<<"$entry"
    # shellcheck disable=SC2086
    got=$(complete_words "$dir/${before%% *}" $before "$current")
    [ "$got" = "$expected" ] || fail "completion of '$before $current': got '$got', expected '$expected'"
  done
}

case ${1:-} in
stage) check_stage ;;
programs) check_programs ;;
consumer) check_consumer "$2" ;;
deb) check_deb ;;
man) check_man ;;
completion) check_completion ;;
*) fail "usage: checks.sh stage|programs|consumer MODE|deb|man|completion" ;;
esac
