#!/usr/bin/env bash
# Installs every Debian package needed to build, test and run Tintwright.
# Idempotent: installs nothing (and runs no apt-get update) when all is there.
set -euo pipefail

packages=(
  g++ make cmake ninja-build pkg-config dpkg-dev file
  qt6-base-dev qt6-base-dev-tools libgl-dev
  libgtest-dev libgmock-dev libbenchmark-dev nlohmann-json3-dev
  clang libclang-rt-14-dev
  fonts-dejavu-core qt6-translations-l10n
  xvfb xauth xdotool x11-utils openbox desktop-file-utils appstream lintian
  parallel time
  groff-base acl attr
  imagemagick
  zlib1g-dev libdeflate-dev libpng-dev
)

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q 'install ok installed'; then
    missing+=("$p")
  fi
done

if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

if [ "$(id -u)" -ne 0 ]; then
  SUDO=sudo
else
  SUDO=
fi
echo "Installing: ${missing[*]}"
$SUDO apt-get -o DPkg::Lock::Timeout=900 update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get -o DPkg::Lock::Timeout=900 install -y -qq --no-install-recommends "${missing[@]}"
