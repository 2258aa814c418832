# Shared by the set-up scripts: finding (and, as root, installing) what the
# build needs, and configuring the build directory.
set -euo pipefail

CELLJET_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/../.." && pwd)
BUILD_DIR=${BUILD_DIR:-$CELLJET_ROOT/build}

# Debian packages the build and the tests need, and the readers the worksheet
# proof uses (optional on a developer's machine, required in CI).  The program
# and its tools build without GoogleTest.
BUILD_PACKAGES=(cmake make g++)
TEST_PACKAGES=(libgtest-dev tmux)
READER_PACKAGES=(gnumeric libreoffice-calc-nogui)

missing_packages() {
  local pkg missing=()
  for pkg in "$@"; do
    dpkg-query -W -f='${Status}' "$pkg" 2>/dev/null | grep -q 'install ok installed' || missing+=("$pkg")
  done
  echo "${missing[@]:-}"
}

# need_packages [--optional] PKG...: installs missing packages when run as
# root; otherwise stops (or, with --optional, warns) with the install command.
need_packages() {
  local optional=0
  if [ "${1:-}" = --optional ]; then optional=1; shift; fi
  local missing
  missing=$(missing_packages "$@")
  [ -z "$missing" ] && return 0
  if [ "$(id -u)" -eq 0 ]; then
    echo "Installing: $missing"
    if [ -z "${CELLJET_APT_UPDATED:-}" ]; then apt-get update; export CELLJET_APT_UPDATED=1; fi
    # shellcheck disable=SC2086
    DEBIAN_FRONTEND=noninteractive apt-get install -y $missing
    return 0
  fi
  if [ $optional -eq 1 ]; then
    echo "Note: $missing not installed; the tests that need it will be skipped. Install with:"
    echo "  sudo apt-get install -y $missing"
    return 0
  fi
  echo "Missing build tools: $missing. Install them with:" >&2
  echo "  sudo apt-get update && sudo apt-get install -y $missing" >&2
  exit 1
}

configure() {
  cmake -S "$CELLJET_ROOT" -B "$BUILD_DIR" -DCMAKE_BUILD_TYPE=RelWithDebInfo "$@" >/dev/null
}

njobs() { nproc 2>/dev/null || echo 2; }
