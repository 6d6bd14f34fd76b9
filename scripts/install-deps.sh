#!/usr/bin/env bash
# Installs what the build and the tests need on Debian 12 (bookworm). Idempotent: when every
# package is already installed it does nothing, so it is quick to call from every command.
set -euo pipefail

PACKAGES=(
  cmake ninja-build g++ ccache                  # the Linux build
  libgtest-dev libgmock-dev googletest          # GoogleTest (Linux libraries, sources for mingw)
  libbenchmark-dev                              # benchmarks (bench/)
  g++-mingw-w64-x86-64-posix mingw-w64-tools    # the Windows build
  wine wine64                                   # running the Windows tests
  clang libclang-rt-14-dev                      # fuzzers (libFuzzer)
  tmux xz-utils
  libhivex-dev pkg-config libwin-hivex-perl    # offline installations: hive files (hivexregedit in tests)
)

missing=()
for package in "${PACKAGES[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$package")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  echo "install-deps: all ${#PACKAGES[@]} packages are installed"
  exit 0
fi

echo "install-deps: installing ${missing[*]}"
SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  if ! command -v sudo >/dev/null; then
    echo "install-deps: not root and no sudo; install as root: apt-get install -y ${missing[*]}" >&2
    exit 1
  fi
  SUDO=(sudo -n)
fi
export DEBIAN_FRONTEND=noninteractive
"${SUDO[@]}" apt-get update
"${SUDO[@]}" apt-get install -y "${missing[@]}" </dev/null
