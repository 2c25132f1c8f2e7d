#!/usr/bin/env bash
# Installs the Debian packages the project needs to build, run and test, and nothing else:
# only what is missing, without recommended extras. Does nothing when everything is there.
set -euo pipefail

PACKAGES=(
  # build
  build-essential cmake ninja-build pkg-config git
  qt6-base-dev libgl-dev libx11-dev
  libcrypto++-dev libtomcrypt-dev
  # tests and benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev
  python3 python3-crcmod python3-cryptography openssl socat srecord stm32flash
  # (the cross compiler, make and python3 are also all that appkit/ needs)
  gcc-arm-none-eabi libnewlib-arm-none-eabi binutils-arm-none-eabi libunicorn-dev
  xvfb xauth libxtst-dev libxfixes-dev
  # the tests' second run as an unprivileged user (scripts/test-unprivileged.sh)
  acl passwd util-linux
  # a window manager on the tests' X server, and xprop to see it has taken the screen
  openbox x11-utils
  clang libclang-rt-dev
  # run
  qt6-qpa-plugins fonts-wqy-microhei xdg-utils
  # the App screen's glyph tables are rendered from it at build time
  fonts-noto-cjk
  # the Chinese texts of Qt's own dialogs (qtbase_zh_CN)
  qt6-translations-l10n
)

# One query for all packages: each installed one is listed by name; whatever is not listed is
# missing. An unknown package only makes dpkg-query complain, so its status is ignored.
declare -A installed=()
while read -r status name; do
  [ "$status" = installed ] && installed[$name]=1
done < <(dpkg-query -W -f='${db:Status-Status} ${Package}\n' "${PACKAGES[@]}" 2>/dev/null || true)
missing=()
for p in "${PACKAGES[@]}"; do
  [ -n "${installed[$p]:-}" ] || missing+=("$p")
done
[ ${#missing[@]} -eq 0 ] && exit 0

SUDO=""
if [ "$(id -u)" -ne 0 ]; then
  # Without sudo the packages cannot be installed from here: say what to do instead.
  if ! command -v sudo >/dev/null 2>&1; then
    echo "Missing packages: ${missing[*]}" >&2
    echo "sudo is not installed: run $0 as root, or have these packages installed with" >&2
    echo "  apt-get install --no-install-recommends ${missing[*]}" >&2
    exit 1
  fi
  SUDO="sudo"
fi
echo "Installing: ${missing[*]}"
export DEBIAN_FRONTEND=noninteractive
$SUDO apt-get update -qq
$SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
