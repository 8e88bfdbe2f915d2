#!/usr/bin/env bash
# Checks of what `cmake --install` and `cpack -G DEB` deliver. Run by ctest:
#
#   checks.sh stage      install into the staging prefix (and once with DESTDIR)
#   checks.sh programs   the staged files (editor files too), the staged programs against the build's, the server
#   checks.sh consumer   MODE: an outside project built against the staged library
#   checks.sh game       the example game built against the staged package, rebuilt on change
#   checks.sh deb        the three packages of a build for /usr: fields, files, lintian, programs
#   checks.sh man        every manual page through groff's warnings and mandoc's lint
#   checks.sh completion the bash completion of every program
#
# Settings come from the environment: SOURCE_DIR, BUILD_DIR, WORK_DIR (this
# test directory in the build), VERSION, SOVERSION (of the shared library),
# LIBDIR (the library folder below the prefix), PROGRAMS (the programs this
# build installs), CXX, CXXFLAGS (for the outside project), CXX_ID (CMake's
# name of its compiler).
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

# Every manual page installed below $1 as NAME.SECTION.gz, its text the
# source's, compressed as Debian wants: at the highest level (the header's
# extra flags 2), with no name or time in it, so every build gives the same.
check_man_pages() {
  local dir=$1
  for page in "$SOURCE_DIR"/man/*.[1-9]; do
    local name section installed
    name=$(basename "$page")
    section=${page##*.}
    installed=$dir/man$section/$name.gz
    [ -f "$installed" ] || fail "$name is not installed as $installed"
    gzip -dc "$installed" | cmp -s - "$page" || fail "$installed is not $name"
    [ "$(od -An -tu1 -N9 "$installed" | tr -s ' ')" = " 31 139 8 0 0 0 0 0 2" ] ||
      fail "$installed is not compressed with gzip -9n"
    [ ! -e "$dir/man$section/$name" ] || fail "$name is installed uncompressed too"
  done
}

# The package version file accepts what has the same soname: before 1.0 the
# same minor version, from 1.0 on the same major version.
check_package_version() {
  local file=$1 major minor
  IFS=. read -r major minor _ <<<"$VERSION"
  local same=("$VERSION" "$major.$minor" "$major.$minor.0") other=("$((major + 1)).0")
  if [ "$major" = 0 ]; then
    other+=("0.$((minor + 1))")
    [ "$minor" = 0 ] || other+=("0.$((minor - 1))")
  else
    same+=("$major.$((minor + 1))")
  fi
  cat >"$scratch/version.cmake" <<'CMAKE'
string(REPLACE "." ";" parts "${PACKAGE_FIND_VERSION}")
list(LENGTH parts PACKAGE_FIND_VERSION_COUNT)
list(APPEND parts 0 0)
list(GET parts 0 PACKAGE_FIND_VERSION_MAJOR)
list(GET parts 1 PACKAGE_FIND_VERSION_MINOR)
list(GET parts 2 PACKAGE_FIND_VERSION_PATCH)
include(${FILE})
message("compatible=${PACKAGE_VERSION_COMPATIBLE}")
CMAKE
  local wanted got
  for wanted in "${same[@]}" "${other[@]}"; do
    got=$(cmake -DFILE="$file" -DPACKAGE_FIND_VERSION="$wanted" -P "$scratch/version.cmake" 2>&1)
    local expected=compatible=FALSE
    [[ " ${same[*]} " == *" $wanted "* ]] && expected=compatible=TRUE
    [ "$got" = "$expected" ] || fail "find_package(ostrel $wanted) against $VERSION: $got, expected $expected"
  done
}

# The editor files below the share folder $1, each as in the tree, and Vim
# and Neovim (where installed) find them there by themselves: a *.ost file
# gets its file type and syntax, ":compiler ostrel" its command.
check_editor_files() {
  local share=$1 file
  for file in ftdetect/ostrel.vim syntax/ostrel.vim compiler/ostrel.vim; do
    cmp -s "$SOURCE_DIR/editors/vim/$file" "$share/vim/vimfiles/$file" || fail "share/vim/vimfiles/$file is not installed"
    cmp -s "$SOURCE_DIR/editors/vim/$file" "$share/nvim/site/$file" || fail "share/nvim/site/$file is not installed"
  done
  for file in package.json ostrel.tmLanguage.json language-configuration.json; do
    cmp -s "$SOURCE_DIR/editors/textmate/$file" "$share/ostrel/editors/textmate/$file" ||
      fail "share/ostrel/editors/textmate/$file is not installed"
  done
  local probe='filetype on | syntax on | edit probe.ost | compiler ostrel |
    call writefile([&filetype, get(b:, "current_syntax", ""), &l:makeprg =~# "^assembler --diagnostics=gnu"], "result") | qall!'
  mkdir -p "$scratch/editor" && cd "$scratch/editor"
  if command -v vim >/dev/null; then
    rm -f result
    timeout 60 vim -N -n -i NONE -u NONE -es --cmd "set rtp^=$share/vim/vimfiles" -c "$probe" </dev/null >/dev/null 2>&1 || true
    [ "$(cat result 2>/dev/null | tr '\n' ' ')" = "ostrel ostrel 1 " ] || fail "vim does not take the installed files: $(cat result 2>/dev/null)"
  fi
  if command -v nvim >/dev/null; then
    rm -f result
    timeout 60 nvim --headless -n -i NONE -u NONE --cmd "set rtp^=$share/nvim/site" -c "$probe" </dev/null >/dev/null 2>&1 || true
    [ "$(cat result 2>/dev/null | tr '\n' ' ')" = "ostrel ostrel 1 " ] || fail "nvim does not take the installed files: $(cat result 2>/dev/null)"
  fi
  cd - >/dev/null
}

# The language server below $1 answers an editor's first and last requests
# and exits as the protocol says.
check_server() {
  local bin=$1 input="" body out status=0
  for body in '{"jsonrpc":"2.0","id":1,"method":"initialize","params":{"capabilities":{}}}' \
    '{"jsonrpc":"2.0","id":2,"method":"shutdown"}' '{"jsonrpc":"2.0","method":"exit"}'; do
    input+="Content-Length: ${#body}"$'\r\n\r\n'"$body"
  done
  out=$(printf '%s' "$input" | "$bin/ostrel-lsp") || status=$?
  [ $status = 0 ] || fail "ostrel-lsp exits with $status after shutdown and exit"
  grep -qF '"serverInfo":{"name":"ostrel-lsp","version":"'"$VERSION"'"}' <<<"$out" || fail "ostrel-lsp does not answer initialize: $out"
  grep -qF '"id":2,"jsonrpc":"2.0","result":null' <<<"$out" || fail "ostrel-lsp does not answer shutdown: $out"
}

check_programs() {
  [ -d "$stage/bin" ] || fail "no staged install"
  # Exactly the programs of this build, each with its page and completion.
  local installed
  installed=$(cd "$stage/bin" && ls | sort | tr '\n' ' ')
  [ "$installed" = "$(printf '%s\n' $PROGRAMS | sort | tr '\n' ' ')" ] ||
    fail "bin/ holds '$installed', expected '$PROGRAMS'"
  for program in $PROGRAMS; do
    [ -f "$stage/share/man/man1/$program.1.gz" ] || fail "$program has no manual page in section 1"
    local completion=$stage/share/bash-completion/completions/$program
    [ -f "$completion" ] || fail "$program has no bash completion"
    bash -c "source '$completion' && complete -p $program" >/dev/null || fail "the completion of $program registers nothing"
  done
  check_man_pages "$stage/share/man"
  check_editor_files "$stage/share"
  # The library: soname, links, headers, package files, all at the one version.
  local lib=$stage/$LIBDIR
  [ "$(readlink "$lib/libostrelcodec.so")" = "libostrelcodec.so.$SOVERSION" ] || fail "libostrelcodec.so does not point at the soname"
  [ "$(readlink "$lib/libostrelcodec.so.$SOVERSION")" = "libostrelcodec.so.$VERSION" ] || fail "the soname link does not point at the library"
  readelf -d "$lib/libostrelcodec.so.$VERSION" | grep -q "SONAME.*\[libostrelcodec.so.$SOVERSION\]" || fail "wrong soname"
  [ -f "$lib/libostrelcodec.a" ] || fail "no static library"
  [ "$(readlink "$lib/libostrelasm.so")" = libostrelasm.so.$SOVERSION ] || fail "libostrelasm.so does not point at the soname"
  readelf -d "$lib/libostrelasm.so.$VERSION" | grep -q "SONAME.*\[libostrelasm.so.$SOVERSION\]" || fail "wrong soname of libostrelasm"
  [ -f "$lib/libostrelasm.a" ] || fail "no static assembler library"
  [ -f "$stage/include/ostrel/assembler.h" ] || fail "include/ostrel/assembler.h is not installed"
  grep -qx "Version: $VERSION" "$lib/pkgconfig/ostrel-asm.pc" || fail "pkg-config file of the assembler is not at $VERSION"
  for header in rle.h huffman.h tiles.h; do
    [ -f "$stage/include/ostrel/$header" ] || fail "include/ostrel/$header is not installed"
  done
  grep -q "PACKAGE_VERSION \"$VERSION\"" "$lib/cmake/ostrel/ostrelConfigVersion.cmake" || fail "package version file is not at $VERSION"
  check_package_version "$lib/cmake/ostrel/ostrelConfigVersion.cmake"
  grep -qx "Version: $VERSION" "$lib/pkgconfig/ostrel-codec.pc" || fail "pkg-config file is not at $VERSION"
  grep -qx "prefix=$stage" "$lib/pkgconfig/ostrel-codec.pc" || fail "pkg-config file does not name the prefix"
  for doc in README.md LICENSE examples/countdown.ost docs/gridpack.md; do
    [ -f "$stage/share/doc/ostrel/$doc" ] || fail "share/doc/ostrel/$doc is not installed"
  done
  compare_programs "$stage/bin" "$stage/share/doc/ostrel"
  check_server "$stage/bin"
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
  grep -q "libostrelcodec.so.$SOVERSION => $stage/$LIBDIR/" <<<"$ldd_out" || fail "consumer does not load the staged library: $ldd_out"
  grep -q "libostrelasm.so.$SOVERSION => $stage/$LIBDIR/" <<<"$ldd_out" || fail "consumer does not load the staged assembler library: $ldd_out"
  for program in "$dir"/consumer*; do
    "$program" || fail "$(basename "$program") ($mode) failed"
  done
}

# The example game, copied so that its sources can be changed, built against
# the installed package found below $1.
configure_game() {
  local prefix=$1 src=$2 dir=$3
  cmake -S "$src" -B "$dir" -DCMAKE_PREFIX_PATH="$prefix" -DCMAKE_CXX_COMPILER="$CXX" -DCMAKE_CXX_FLAGS="$CXXFLAGS" >"$dir.log" 2>&1
}
build_game() {
  cmake --build "$@" >"$1.log" 2>&1
}

# The outputs of the game's build written since the marker (not the copies
# that the bundle step makes in palm/).
changed_since() {
  local dir=$1
  (cd "$dir" && for file in palm/game* calc/* title.osr level.grid palm-game.tar; do
    if [ "$file" -nt "$dir.marker" ]; then echo "$file"; fi
  done) | LC_ALL=C sort | tr '\n' ' '
}

# Builds once more after the marker and compares what was written again.
expect_rebuilt() {
  local dir=$1 expected=$2 what=$3
  build_game "$dir" || { cat "$dir.log" >&2; fail "the game does not build after $what"; }
  local got
  got=$(changed_since "$dir")
  [ "$got" = "$expected" ] || fail "after $what the build wrote '$got', expected '$expected'"
}
mark() {
  # The clock of file times is coarse: the next change must come after it.
  sleep 0.05
  touch "$1.marker"
  sleep 0.05
}

# The game's files against the staged assembler run by hand, and the list and
# the bundle against the files.
check_game_files() {
  local dir=$1 src=$2 ref=$scratch/ref
  rm -rf "$ref" && mkdir -p "$ref"
  (cd "$ref" && "$stage/bin/assembler" -f palmos -o game "$src/game.ost" &&
    "$stage/bin/assembler" -f ticalc -o game --listing=game.lst "$src/game.ost" &&
    "$stage/bin/assembler" -f native -o title.osr "$src/title.ost") || fail "the staged assembler fails on the game"
  local palm
  palm=$(cd "$ref" && ls game.rcp game_*.dat)
  [ "$(cat "$dir/palm/game.outputs")" = "$palm" ] || fail "palm/game.outputs: $(cat "$dir/palm/game.outputs"), expected $palm"
  [ "$(cd "$dir/palm" && ls game.rcp game_*.dat)" = "$palm" ] || fail "palm/ holds $(ls "$dir/palm")"
  for file in $palm; do
    cmp -s "$ref/$file" "$dir/palm/$file" || fail "palm/$file differs from the assembler's"
  done
  [ "$(cat "$dir/calc/game.outputs")" = "game1.89y
$dir/calc/game.lst" ] || fail "calc/game.outputs: $(cat "$dir/calc/game.outputs")"
  for file in game1.89y game.lst; do
    cmp -s "$ref/$file" "$dir/calc/$file" || fail "calc/$file differs from the assembler's"
  done
  cmp -s "$ref/title.osr" "$dir/title.osr" || fail "title.osr differs from the assembler's"
  "$stage/bin/gridfile" encode --huffman --tiles "$src/tiles.dat" -o "$ref/level.grid" "$src/level.map" || fail "gridfile fails on the level"
  cmp -s "$ref/level.grid" "$dir/level.grid" || fail "level.grid differs from gridfile's"
  [ "$(cat "$dir/level.checked")" = "level.grid: 16x7, 2 gold" ] || fail "level.checked: $(cat "$dir/level.checked")"
  [ "$(tar tf "$dir/palm-game.tar" | sort | tr '\n' ' ')" = "$(printf '%s\n' $palm title.osr level.grid | sort | tr '\n' ' ')" ] ||
    fail "palm-game.tar holds $(tar tf "$dir/palm-game.tar" | tr '\n' ' ')"
}

check_game() {
  [ -d "$stage/bin" ] || fail "no staged install"
  local src=$scratch/game dir=$WORK_DIR/game
  rm -rf "$dir" "$dir".*
  cp -r "$SOURCE_DIR/examples/game" "$src"
  cp "$src/game.ost" "$scratch/game.ost.orig"
  configure_game "$stage" "$src" "$dir" || { cat "$dir.log" >&2; fail "the game does not configure"; }
  build_game "$dir" || { cat "$dir.log" >&2; fail "the game does not build"; }
  check_game_files "$dir" "$src"
  local scripts='calc/game.lst calc/game.outputs calc/game1.89y palm-game.tar palm/game.outputs palm/game.rcp palm/game_0.dat '

  mark "$dir"
  expect_rebuilt "$dir" "" "no change"
  grep -q Assembling "$dir.log" && fail "a build without change assembled again: $(cat "$dir.log")"

  touch "$src/game.ost"
  expect_rebuilt "$dir" "$scripts" "touching game.ost"
  mark "$dir"
  sed -i 's/ldiz/ldio/' "$src/title.ost"
  expect_rebuilt "$dir" "palm-game.tar title.osr " "changing title.ost"
  check_game_files "$dir" "$src"

  # A segment more: its data file is listed, built and bundled.
  mark "$dir"
  printf '.split\n.align 32768\n.char 1\n' >>"$src/game.ost"
  expect_rebuilt "$dir" "${scripts/palm\/game_0.dat/palm/game_0.dat palm/game_1.dat}" "adding a segment"
  check_game_files "$dir" "$src"
  # And one fewer: the data file of the segment that went is removed.
  mark "$dir"
  cp "$scratch/game.ost.orig" "$src/game.ost"
  expect_rebuilt "$dir" "$scripts" "removing a segment"
  [ ! -e "$dir/palm/game_1.dat" ] || fail "palm/game_1.dat of the removed segment is still there"
  check_game_files "$dir" "$src"

  # A script that fails to link leaves no output, so the next build tries again.
  echo '        call nowhere' >>"$src/game.ost"
  build_game "$dir" --target palm_scripts && fail "the game builds with an undefined label"
  grep -q 'nowhere' "$dir.log" || fail "the failed build does not show the assembler's message: $(cat "$dir.log")"
  for file in palm/game.outputs palm/game.rcp palm/game_0.dat; do
    [ ! -e "$dir/$file" ] || fail "$file is left by a failed run"
  done
  build_game "$dir" --target palm_scripts && fail "the second build after a failed run does not try again"
  cp "$scratch/game.ost.orig" "$src/game.ost"
  build_game "$dir" || { cat "$dir.log" >&2; fail "the game does not build once fixed"; }
  check_game_files "$dir" "$src"

  # Calls that cannot work stop the configuration with a message.
  local calls=(
    "SOURCE game.ost FORMAT palmoss OUTPUT x|FORMAT palmoss is no target of the assembler"
    "SOURCE game.ost FORMAT text|OUTPUT is missing"
    "SOURCE game.ost FORMAT text OUTPUT x LISTNG x.lst|unknown arguments LISTNG;x.lst"
  )
  for entry in "${calls[@]}"; do
    local call=${entry%%|*} message=${entry#*|}
    mkdir -p "$scratch/call" && touch "$scratch/call/game.ost"
    printf 'cmake_minimum_required(VERSION 3.20)\nproject(call NONE)\nfind_package(ostrel CONFIG REQUIRED COMPONENTS programs PATHS "%s" NO_DEFAULT_PATH)\nostrel_add_script(s %s)\n' \
      "$stage" "$call" >"$scratch/call/CMakeLists.txt"
    cmake -S "$scratch/call" -B "$scratch/call/build" >"$scratch/call.log" 2>&1 && fail "ostrel_add_script($call) is accepted"
    tr -s ' \n' ' ' <"$scratch/call.log" | grep -qF "ostrel_add_script(s): $message" || fail "ostrel_add_script($call) says: $(cat "$scratch/call.log")"
    rm -rf "$scratch/call"
  done

  # The host tool built with the codec library rejects a level without its player.
  mark "$dir"
  sed -i 's/@/./' "$src/level.map"
  build_game "$dir" && fail "the game builds with a level that has no player"
  grep -q 'needs exactly one player' "$dir.log" || fail "levelcheck does not say why: $(cat "$dir.log")"
}

# The packages come from a build of their own, configured for /usr as the
# README says (the library then goes into Debian's multiarch folder), with
# profile-guided optimisation where the compiler is GCC and CXXFLAGS adds
# nothing (the sanitizer build's flags would instrument the training too).
pgo_build() { [ "${CXX_ID:-}" = GNU ] && [ -z "${CXXFLAGS:-}" ]; }
configure_package_build() {
  local pgo=(-DOSTREL_PGO=OFF)
  pgo_build && pgo=(-DOSTREL_PGO=ON)
  cmake -S "$SOURCE_DIR" -B "$1" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX=/usr -DOSTREL_TESTS=OFF \
    -DCMAKE_CXX_COMPILER="$CXX" "${pgo[@]}" >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; fail "the package build does not configure"; }
  cmake --build "$1" -j4 >"$scratch/log" 2>&1 || { cat "$scratch/log" >&2; fail "the package build fails"; }
}

check_deb() {
  local build=$WORK_DIR/deb-build dir=$WORK_DIR/deb
  # Fresh each time: a reused folder keeps objects made from an older
  # training's profile, and its programs then differ from a fresh build's.
  rm -rf "$dir" "$build"
  configure_package_build "$build"
  # Reproducible with the profile: a second build from the same tree, in
  # another folder and with a training of its own, installs the same bytes
  # in every file.
  if pgo_build; then
    local again=$WORK_DIR/deb-build-again
    rm -rf "$again"
    configure_package_build "$again"
    DESTDIR=$scratch/first cmake --install "$build" >/dev/null
    DESTDIR=$scratch/again cmake --install "$again" >/dev/null
    [ -x "$scratch/first/usr/bin/assembler" ] || fail "the package build installs no assembler"
    diff -r "$scratch/first" "$scratch/again" >&2 || fail "two package builds from one tree differ"
    rm -rf "$again" "$scratch/first" "$scratch/again"
  fi
  (cd "$build" && cpack -G DEB -B "$dir" >"$scratch/log" 2>&1) || { cat "$scratch/log" >&2; fail "cpack failed"; }
  local arch libdir
  arch=$(dpkg --print-architecture)
  libdir=$(sed -n 's/^CMAKE_INSTALL_LIBDIR:PATH=//p' "$build/CMakeCache.txt")
  [ "$libdir" = "lib/$(dpkg-architecture -qDEB_HOST_MULTIARCH)" ] || fail "the package build puts the library into $libdir"
  local programs=ostrel library=libostrelcodec$SOVERSION asmlib=libostrelasm$SOVERSION dev=libostrel-dev
  [ "$(cd "$dir" && ls ./*.deb | tr '\n' ' ')" = "./${dev}_${VERSION}_$arch.deb ./${asmlib}_${VERSION}_$arch.deb ./${library}_${VERSION}_$arch.deb ./${programs}_${VERSION}_$arch.deb " ] ||
    fail "cpack made $(ls "$dir")"
  deb() { echo "$dir/${1}_${VERSION}_$arch.deb"; }
  field() { dpkg-deb -f "$(deb "$1")" "$2"; }
  for package in $programs $library $asmlib $dev; do
    [ "$(field $package Package)" = $package ] || fail "Package: $(field $package Package)"
    [ "$(field $package Version)" = "$VERSION" ] || fail "$package Version: $(field $package Version)"
    [ "$(field $package Architecture)" = "$arch" ] || fail "$package Architecture: $(field $package Architecture)"
    [ "$(field $package Source)" = ostrel ] || fail "$package Source: $(field $package Source)"
    field $package Description | sed -n 1p | grep -q 'Ostrel' || fail "$package Description: $(field $package Description)"
    # A role address of the project, not a person.
    [ "$(field $package Maintainer)" = "Ostrel developers <maintainers@ostrel.invalid>" ] || fail "$package Maintainer: $(field $package Maintainer)"
    # Each package has its own copyright file and changelog.
    # (grep -c and sed read to the end, so no writer before them dies of a closed pipe)
    dpkg-deb -c "$(deb $package)" | grep -c " ./usr/share/doc/$package/copyright$" >/dev/null || fail "$package has no copyright file"
    dpkg-deb --fsys-tarfile "$(deb $package)" | tar -xO ./usr/share/doc/$package/changelog.gz | gzip -dc |
      sed -n 1p | grep -qF "ostrel ($VERSION) " || fail "$package's changelog has no entry for $VERSION"
  done
  [ "$(field $programs Section)/$(field $library Section)/$(field $asmlib Section)/$(field $dev Section)" = devel/libs/libs/libdevel ] || fail "wrong sections"
  # Dependencies come from the binaries; the development files go with the
  # library of the same version.
  for package in $programs $library $asmlib; do
    field $package Depends | grep -q 'libc6 (>=' || fail "$package Depends lacks libc6: $(field $package Depends)"
    field $package Depends | grep -q 'libstdc++6 (>=' || fail "$package Depends lacks libstdc++6: $(field $package Depends)"
  done
  [ "$(field $dev Depends)" = "$asmlib (= $VERSION), $library (= $VERSION)" ] || fail "$dev Depends: $(field $dev Depends)"
  [ "$(dpkg-deb --ctrl-tarfile "$(deb $library)" | tar -xO ./shlibs)" = "libostrelcodec $SOVERSION $library (>= $VERSION)" ] ||
    fail "wrong shlibs entry: $(dpkg-deb --ctrl-tarfile "$(deb $library)" | tar -xO ./shlibs)"
  [ "$(dpkg-deb --ctrl-tarfile "$(deb $asmlib)" | tar -xO ./shlibs)" = "libostrelasm $SOVERSION $asmlib (>= $VERSION)" ] ||
    fail "wrong shlibs entry: $(dpkg-deb --ctrl-tarfile "$(deb $asmlib)" | tar -xO ./shlibs)"
  for package in $library $asmlib; do
    [ "$(dpkg-deb --ctrl-tarfile "$(deb $package)" | tar -xO ./triggers)" = "activate-noawait ldconfig" ] || fail "no ldconfig trigger in $package"
  done
  # Lintian has no error or warning for any of them.
  lintian --fail-on error,warning --display-info "$dir"/*.deb >"$scratch/lintian" 2>"$scratch/lintian.err" ||
    { cat "$scratch/lintian" "$scratch/lintian.err" >&2; fail "lintian"; }
  grep '^[EW]:' "$scratch/lintian" >&2 && fail "lintian"
  cat "$scratch/lintian"

  # The three hold exactly what an install into /usr does, each file once,
  # the shared library apart from what only development needs.
  DESTDIR=$scratch/usr-install cmake --install "$build" >/dev/null
  (cd "$scratch/usr-install" && find . ! -type d | sort) >"$scratch/installed.list"
  for package in $programs $library $asmlib $dev; do
    dpkg-deb -c "$(deb $package)" | awk '$1 !~ /^d/ { print $6 }' | sort >"$scratch/$package.list"
  done
  sort "$scratch/$programs.list" "$scratch/$library.list" "$scratch/$asmlib.list" "$scratch/$dev.list" >"$scratch/packaged.list"
  diff "$scratch/installed.list" "$scratch/packaged.list" >&2 || fail "the packages' files differ from an install into /usr"
  local lib=./usr/$libdir
  [ "$(grep -v "^./usr/share/doc/$library/" "$scratch/$library.list" | tr '\n' ' ')" = "$lib/libostrelcodec.so.$SOVERSION $lib/libostrelcodec.so.$VERSION " ] ||
    fail "$library holds $(cat "$scratch/$library.list")"
  [ "$(grep -v "^./usr/share/doc/$asmlib/" "$scratch/$asmlib.list" | tr '\n' ' ')" = "$lib/libostrelasm.so.$SOVERSION $lib/libostrelasm.so.$VERSION " ] ||
    fail "$asmlib holds $(cat "$scratch/$asmlib.list")"
  for file in $lib/libostrelcodec.so $lib/libostrelcodec.a ./usr/include/ostrel/rle.h $lib/pkgconfig/ostrel-codec.pc \
    $lib/libostrelasm.so $lib/libostrelasm.a ./usr/include/ostrel/assembler.h $lib/pkgconfig/ostrel-asm.pc \
    $lib/cmake/ostrel/ostrelConfig.cmake $lib/cmake/ostrel/ostrelScripts.cmake; do
    grep -qxF "$file" "$scratch/$dev.list" || fail "$dev lacks $file"
  done
  grep -q '^./usr/bin/\|^./usr/share/man/' "$scratch/$dev.list" "$scratch/$library.list" "$scratch/$asmlib.list" && fail "programs or manual pages outside $programs"
  for file in ./usr/share/man/man1/assembler.1.gz ./usr/bin/ostrel-lsp ./usr/share/man/man1/ostrel-lsp.1.gz \
    ./usr/share/bash-completion/completions/ostrel-lsp; do
    grep -qxF "$file" "$scratch/$programs.list" || fail "$programs lacks $file"
  done
  for file in ./usr/share/vim/vimfiles/syntax/ostrel.vim ./usr/share/nvim/site/compiler/ostrel.vim \
    ./usr/share/ostrel/editors/textmate/ostrel.tmLanguage.json; do
    grep -qxF "$file" "$scratch/$programs.list" || fail "$programs lacks $file"
  done

  # Unpacked anywhere, the programs run on the example from the documentation.
  for package in $programs $library $asmlib $dev; do
    dpkg-deb -x "$(deb $package)" "$scratch/root"
  done
  grep -qx 'prefix=/usr' "$scratch/root/usr/$libdir/pkgconfig/ostrel-codec.pc" || fail "the packaged pkg-config file does not name /usr"
  check_man_pages "$scratch/root/usr/share/man"
  check_editor_files "$scratch/root/usr/share"
  # Two builds give the same compressed pages.
  for page in "$BUILD_DIR"/generated/man/*.gz; do
    cmp -s "$page" "$scratch/root/usr/share/man/man${page: -4:1}/$(basename "$page")" || fail "$(basename "$page") differs between two builds"
  done
  compare_programs "$scratch/root/usr/bin" "$scratch/root/usr/share/doc/ostrel"
  check_server "$scratch/root/usr/bin"
  # The shipped example game builds against the unpacked packages: the CMake
  # package of the development package finds the programs of the third, and
  # without it says what is missing.
  cp -r "$scratch/root/usr/share/doc/ostrel/examples/game" "$scratch/game"
  configure_game "$scratch/root/usr" "$scratch/game" "$scratch/game-build" || { cat "$scratch/game-build.log" >&2; fail "the game does not configure against the packages"; }
  build_game "$scratch/game-build" || { cat "$scratch/game-build.log" >&2; fail "the game does not build against the packages"; }
  [ -s "$scratch/game-build/palm-game.tar" ] || fail "the game's bundle is missing"
  for package in $library $asmlib $dev; do
    dpkg-deb -x "$(deb $package)" "$scratch/dev-root"
  done
  configure_game "$scratch/dev-root/usr" "$scratch/game" "$scratch/dev-game-build" && fail "the game configures without the programs"
  grep -q 'programs' "$scratch/dev-game-build.log" || fail "without the programs the package says: $(cat "$scratch/dev-game-build.log")"
}

check_man() {
  local pages=("$SOURCE_DIR"/man/*.[1-9]) bad=0
  [ -e "${pages[0]}" ] || fail "no manual pages"
  for page in "${pages[@]}"; do
    local warnings
    warnings=$(groff -man -ww -z "$page" 2>&1; mandoc -T lint "$page" 2>&1)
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
    "assembler|--|--diagnostics= --help --listing= --outputs= --version "
    "assembler|--diagnostics=|--diagnostics=gnu --diagnostics=json --diagnostics=plain "
    "assembler --diagnostics =|j|json "
    "assembler|--listing=prog.o|prog.ost "
    "assembler|--outputs=prog.r|prog.rcp "
    "assembler --listing =|prog.r|prog.rcp "
    "assembler -o||prog.ost prog.rcp "
    "assembler -f text|prog.o|prog.ost "
    "assembler|prog.|prog.ost "
    "gridpack|-|-d -h "
    "gridpack -d|#.|"
    "disassembler -f||$keywords"
    "disassembler|-|--diagnostics= --help --version -S -V -f -h -o "
    "disassembler|--diagnostics=g|--diagnostics=gnu "
    "disassembler|prog.r|prog.rcp "
    "gridfile||--help --version -V -h decode encode info render "
    "gridfile encode|--|--help --huffman --pad --stride --tiles --version "
    "gridfile encode --stride||rows "
    "gridfile decode|--|--count --help --huffman --max-size --size --stride --tiles --version --width "
    "gridfile decode --stride||rows "
    "gridfile info|-|--count --help --huffman --size --version -V -h "
    "gridfile render|--|--count --grid --help --huffman --palette --scale --size --stride --version --width "
    "ostrel-lsp|-|--help --stdio --version -V -h "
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
game) check_game ;;
deb) check_deb ;;
man) check_man ;;
completion) check_completion ;;
*) fail "usage: checks.sh stage|programs|consumer MODE|game|deb|man|completion" ;;
esac
