#!/usr/bin/env bash
# CI step: check the manual page, the install rules and the Debian package.
#
#   scripts/ci/package.sh [BUILD_DIR]        (default: build)
#
# BUILD_DIR must be configured from this tree and hold the built program.
# The step
#   1. renders doc/celljet.1 and doc/wk1dump.1 with groff -ww and man --warnings:
#      any warning fails;
#   2. runs cmake --install into a temporary prefix and checks that exactly
#      bin/celljet, bin/wk1dump, their manual pages (gzip -9n) and
#      share/doc/celljet/{copyright,changelog.gz} are installed;
#   3. builds the Debian package with cpack -G DEB in BUILD_DIR;
#   4. checks its control fields and contents with dpkg-deb, and runs lintian
#      on it: any error or warning fails (lintian is required with CI=true);
#   5. unpacks it with dpkg -x into a temporary root and runs the program there;
#   6. as root with CI=true only: installs it with dpkg -i, checks the program
#      and man celljet, removes it with dpkg -r and checks that nothing is left.
# Needs: cmake, groff-base (groff), man-db (man), dpkg, gzip; dpkg-dev and file
# let cpack compute the package's dependencies with dpkg-shlibdeps; lintian.
source "$(dirname "$0")/../lib/common.sh"

repo=$CELLJET_ROOT
build_arg=${1:-build}
if [[ $build_arg != /* && ! -d $build_arg && -d $repo/$build_arg ]]; then
  build_arg=$repo/$build_arg
fi
[[ -d $build_arg ]] || { echo "package.sh: no build directory '$build_arg'" >&2; exit 1; }
build=$(cd "$build_arg" && pwd)
man_page=$repo/doc/celljet.1
dump_page=$repo/doc/wk1dump.1

# man-db and groff print locale complaints on stderr when the locale is
# missing; a fixed locale keeps the warning check about the page alone.
export LC_ALL=C.UTF-8
export MANWIDTH=80
unset MANPAGER PAGER


missing=()
for tool in cmake cpack groff man dpkg dpkg-deb gzip; do
  command -v "$tool" >/dev/null || missing+=("$tool")
done
if ((${#missing[@]})); then
  fail "missing tools: ${missing[*]} (install: apt-get install -y cmake groff-base man-db dpkg dpkg-dev file)"
fi
[[ -f $build/CMakeCache.txt ]] || fail "$build is not a configured CMake build directory"
[[ -f $build/CPackConfig.cmake ]] || fail "$build has no CPackConfig.cmake: include(cmake/Packaging.cmake) is missing from CMakeLists.txt"

version=$(sed -n 's/^CMAKE_PROJECT_VERSION:STATIC=//p' "$build/CMakeCache.txt")
[[ -n $version ]] || fail "no project version in $build/CMakeCache.txt"
arch=$(dpkg --print-architecture)

tmp=$(mktemp -d "${TMPDIR:-/tmp}/celljet-package.XXXXXX")
installed_by_us=0
cleanup() {
  if ((installed_by_us)); then
    dpkg -r celljet >/dev/null 2>&1 || true
  fi
  rm -rf "$tmp"
}
trap cleanup EXIT

# check_warnings DESCRIPTION COMMAND...: the command must succeed and write
# nothing on its standard error.
check_warnings() {
  local what=$1
  shift
  local err=$tmp/warnings.txt
  if ! "$@" >"$tmp/rendered.txt" 2>"$err"; then
    cat "$err" >&2
    fail "$what: command failed: $*"
  fi
  if [[ -s $err ]]; then
    cat "$err" >&2
    fail "$what: $(wc -l <"$err") warning line(s)"
  fi
  [[ -s $tmp/rendered.txt ]] || fail "$what: rendered nothing"
  ok "$what: no warnings"
}

# The program started without arguments shows the usage screen and ends with
# status 2.
check_usage_run() {
  local program=$1 status=0
  "$program" </dev/null >"$tmp/usage.out" 2>"$tmp/usage.err" || status=$?
  [[ $status -eq 2 ]] || fail "$program without arguments: exit status $status, expected 2"
  grep -q 'Celljet was not used as designed.' "$tmp/usage.out" ||
    fail "$program without arguments: no usage screen on standard output"
  [[ ! -s $tmp/usage.err ]] || fail "$program without arguments wrote to standard error"
  ok "$program without arguments: usage screen, exit status 2"
}

step "manual pages"
check_warnings "groff -ww -man doc/celljet.1" groff -ww -man -Tutf8 "$man_page"
check_warnings "man --warnings -l doc/celljet.1" man --warnings -l "$man_page"
grep -q 'column-aligned text file' "$tmp/rendered.txt" || fail "man -l: NAME line not rendered"
check_warnings "groff -ww -man doc/wk1dump.1" groff -ww -man -Tutf8 "$dump_page"
check_warnings "man --warnings -l doc/wk1dump.1" man --warnings -l "$dump_page"
grep -q 'list the records of a Lotus 1-2-3 WK1 worksheet' "$tmp/rendered.txt" ||
  fail "man -l: wk1dump NAME line not rendered"

step "cmake --install"
prefix=$tmp/prefix
cmake --install "$build" --prefix "$prefix"
[[ -x $prefix/bin/celljet ]] || fail "bin/celljet not installed or not executable"
[[ -x $prefix/bin/wk1dump ]] || fail "bin/wk1dump not installed or not executable"
# same_gzip SOURCE FILE: FILE is SOURCE compressed.
same_gzip() { gzip -t "$2" 2>/dev/null && cmp -s "$1" <(gzip -dc "$2"); }
same_gzip "$man_page" "$prefix/share/man/man1/celljet.1.gz" || fail "installed celljet.1.gz is not doc/celljet.1"
same_gzip "$dump_page" "$prefix/share/man/man1/wk1dump.1.gz" || fail "installed wk1dump.1.gz is not doc/wk1dump.1"
same_gzip "$repo/cmake/debian/changelog" "$prefix/share/doc/celljet/changelog.gz" ||
  fail "installed changelog.gz is not cmake/debian/changelog"
cmp -s "$repo/cmake/debian/copyright" "$prefix/share/doc/celljet/copyright" ||
  fail "installed copyright is not cmake/debian/copyright"
installed=$(cd "$prefix" && find . ! -type d | sort | tr '\n' ' ')
want="./bin/celljet ./bin/wk1dump ./share/doc/celljet/changelog.gz ./share/doc/celljet/copyright "
want+="./share/man/man1/celljet.1.gz ./share/man/man1/wk1dump.1.gz "
[[ $installed == "$want" ]] || fail "cmake --install installed unexpected files: $installed"
# The changelog's latest entry is this version.
changelog_version=$(sed -n '1s/^celljet (\([^)]*\)).*/\1/p' "$repo/cmake/debian/changelog")
[[ $changelog_version == "$version" ]] ||
  fail "cmake/debian/changelog starts with version '$changelog_version', the project is $version"
ok "installed: $installed"

step "cpack -G DEB"
cpack_log=$tmp/cpack.log
if ! (cd "$build" && cpack -G DEB) >"$cpack_log" 2>&1; then
  cat "$cpack_log" >&2
  fail "cpack -G DEB failed"
fi
cat "$cpack_log"
deb=$(sed -n 's/^CPack: - package: \(.*\) generated\.$/\1/p' "$cpack_log" | tail -n 1)
[[ -n $deb && -f $deb ]] || fail "cpack reported no package file"
[[ $(basename "$deb") == "celljet_${version}_${arch}.deb" ]] ||
  fail "package file name $(basename "$deb"), expected celljet_${version}_${arch}.deb"
ok "package: $deb"

step "dpkg-deb"
dpkg-deb --info "$deb"
field() { dpkg-deb -f "$deb" "$1"; }
expect_field() {
  local name=$1 want=$2 got
  got=$(field "$name")
  [[ $got == "$want" ]] || fail "control field $name is '$got', expected '$want'"
}
expect_field Package celljet
expect_field Version "$version"
expect_field Architecture "$arch"
expect_field Maintainer "Celljet developers <celljet@example.org>"
expect_field Section utils
depends=$(field Depends)
[[ $depends == *libc6* ]] || fail "Depends does not name libc6: '$depends'"
[[ -n $(field Description) ]] || fail "no Description"
ok "control fields: Package celljet, Version $version, Section utils, Depends: $depends"

dpkg-deb -c "$deb" | tee "$tmp/contents.txt"
files=$(awk '$1 !~ /^d/ {print $6}' "$tmp/contents.txt" | sort | tr '\n' ' ')
[[ $files == "${want//.\//./usr/}" ]] || fail "package holds unexpected files: $files"
awk '$2 != "root/root" {bad = 1} END {exit bad}' "$tmp/contents.txt" ||
  fail "package entries not owned by root/root"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/celljet$' "$tmp/contents.txt" || fail "usr/bin/celljet is not mode 0755"
grep -Eq '^-rwxr-xr-x .* \./usr/bin/wk1dump$' "$tmp/contents.txt" || fail "usr/bin/wk1dump is not mode 0755"
awk '$6 ~ /^\.\/usr\/share\// && $1 !~ /^d/ && $1 != "-rw-r--r--" {bad = 1} END {exit bad}' "$tmp/contents.txt" ||
  fail "a file under usr/share is not mode 0644"
ok "contents: $files"

step "lintian"
# Errors and warnings fail.  The info tags left (shown with -I) are:
#   binary-has-unneeded-section .comment: the compiler's version note, which
#     cpack's plain strip keeps;
#   hardening-no-bindnow, hardening-no-fortify-functions: the program is
#     built with the project's own flags, not Debian's hardening defaults.
if command -v lintian >/dev/null; then
  if ! lintian -I --fail-on error,warning "$deb" >"$tmp/lintian.txt" 2>&1; then
    cat "$tmp/lintian.txt" >&2
    fail "lintian reports errors or warnings on $(basename "$deb")"
  fi
  grep -v 'running with root privileges' "$tmp/lintian.txt" || true
  if grep -Eq '^[EW]: ' "$tmp/lintian.txt"; then fail "lintian reports errors or warnings"; fi
  ok "lintian: no errors, no warnings"
elif [[ ${CI:-} == true ]]; then
  fail "lintian is not installed (apt-get install -y lintian)"
else
  echo "note: lintian not installed; the package's lintian check skipped"
fi

step "dpkg -x"
root=$tmp/root
dpkg -x "$deb" "$root"
[[ -x $root/usr/bin/celljet ]] || fail "unpacked package has no executable usr/bin/celljet"
same_gzip "$man_page" "$root/usr/share/man/man1/celljet.1.gz" || fail "unpacked manual page differs from doc/celljet.1"
check_warnings "man --warnings -l of the unpacked page" man --warnings -l "$root/usr/share/man/man1/celljet.1.gz"
check_usage_run "$root/usr/bin/celljet"

if [[ $(id -u) -eq 0 && ${CI:-} == true ]]; then
  step "dpkg -i / dpkg -r"
  if dpkg-query -W -f='${Status}' celljet 2>/dev/null | grep -q ' installed$'; then
    fail "a celljet package is installed already; remove it first (dpkg -r celljet)"
  fi
  installed_by_us=1
  dpkg -i "$deb"
  [[ $(dpkg-query -W -f='${Status}' celljet) == "install ok installed" ]] || fail "dpkg -i: celljet not installed"
  [[ $(command -v celljet) == /usr/bin/celljet ]] || fail "celljet is not /usr/bin/celljet on PATH"
  check_usage_run celljet
  if [[ -f /usr/share/man/man1/celljet.1.gz ]]; then
    [[ $(man -w celljet) == /usr/share/man/man1/celljet.1.gz ]] || fail "man -w celljet: $(man -w celljet)"
    check_warnings "man celljet" man --warnings celljet
    grep -q 'column-aligned text file' "$tmp/rendered.txt" || fail "man celljet: NAME line not rendered"
  else
    # Slim images tell dpkg to leave out /usr/share/man (path-exclude).
    grep -rqs 'path-exclude.*/usr/share/man' /etc/dpkg/dpkg.cfg.d/ ||
      fail "dpkg -i did not install /usr/share/man/man1/celljet.1.gz"
    echo "note: dpkg is set to leave out /usr/share/man here; man celljet not checked after dpkg -i"
  fi
  dpkg -r celljet
  installed_by_us=0
  status=$(dpkg-query -W -f='${Status}' celljet 2>/dev/null || true)
  [[ -z $status || $status == *not-installed ]] || fail "dpkg -r: package status is '$status'"
  [[ ! -e /usr/bin/celljet && ! -e /usr/bin/wk1dump && ! -e /usr/share/man/man1/celljet.1.gz &&
     ! -e /usr/share/doc/celljet ]] || fail "dpkg -r left files behind"
  ok "dpkg -i installs and dpkg -r removes cleanly"
else
  echo "note: dpkg -i / dpkg -r skipped (they run as root with CI=true only)"
fi

printf '\npackage.sh: all checks passed (%s)\n' "$(basename "$deb")"
