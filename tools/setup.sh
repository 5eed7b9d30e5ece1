#!/usr/bin/env bash
# Installs the Debian packages the build and the tests need, and any named as arguments
# (libbenchmark-dev for the benchmarks), when any is missing. Uses sudo only when not root.
set -euo pipefail

packages=(
  build-essential cmake pkg-config binutils
  libopencv-dev opencv-data
  libgtest-dev libgmock-dev googletest
  python3-skimage
)
extra=("$@")

missing=()
for p in "${packages[@]}" "${extra[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi

sudo=""
if [ "$(id -u)" -ne 0 ]; then sudo="sudo"; fi
echo "Installing: ${missing[*]}"
$sudo apt-get update -q
DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
