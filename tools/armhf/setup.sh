#!/usr/bin/env bash
# Prepares the armhf cross build: installs cmake, the host's OpenCV headers, the cross
# compiler and the user-mode emulator when missing, and unpacks Debian's armhf runtime
# libraries of OpenCV (with their recursive dependencies) and GoogleTest's static
# libraries into a sysroot folder, $KESTRIX_ARMHF_SYSROOT. Nothing armhf is installed
# into the machine itself: apt would remove the amd64 libopencv-dev to install the armhf
# one. Does nothing when all is ready.
set -euo pipefail
here="$(cd "$(dirname "$0")" && pwd)"
source "$here/common.sh"

# cmake and the host's OpenCV headers, the cross compiler, the emulator.
host_packages=(cmake libopencv-dev g++-arm-linux-gnueabihf qemu-user)
# Runtime packages whose libraries the build links; their dependencies follow.
runtime_packages=(libopencv-core406 libopencv-imgproc406 libopencv-objdetect406)
# Static GoogleTest libraries and CMake files; they depend only on the sources package.
static_packages=(libgtest-dev libgmock-dev)
# Supplied by the cross toolchain in /usr/arm-linux-gnueabihf.
toolchain_packages=(libc6 libgcc-s1 libstdc++6 gcc-12-base)

# Bump when the sysroot's layout changes, so that old ones are made anew.
layout=1
want="layout $layout: ${runtime_packages[*]} + ${static_packages[*]}"

updated=0
apt_update() {
  if [ "$updated" -eq 0 ]; then
    $sudo apt-get update "${apt_opts[@]}"
    updated=1
  fi
}

if ! dpkg --print-foreign-architectures | grep -qx armhf; then
  echo "Adding the armhf architecture"
  $sudo dpkg --add-architecture armhf
  apt_update
fi

missing=()
for p in "${host_packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  apt_update
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y "${apt_opts[@]}" --no-install-recommends "${missing[@]}"
fi

sysroot="$KESTRIX_ARMHF_SYSROOT"
ready() { [ -f "$sysroot/prepared" ] && [ "$(cat "$sysroot/prepared")" = "$want" ]; }
if ready; then
  exit 0
fi
# One preparation at a time; a run that waited finds the sysroot ready.
mkdir -p "$(dirname "$sysroot")"
exec 9>"$sysroot.lock"
flock 9
if ready; then
  exit 0
fi

echo "Preparing the armhf sysroot in $sysroot"
if ! apt-cache show libopencv-core406:armhf >/dev/null 2>&1; then
  apt_update
fi

# The full dependency closure as apt would install it on an empty armhf system (the
# empty status makes the answer independent of what this machine has installed).
mapfile -t closure < <(
  apt-get install -s "${apt_opts[@]}" --no-install-recommends -o Dir::State::Status=/dev/null \
    "${runtime_packages[@]/%/:armhf}" |
    awk '/^Inst / && $2 ~ /:armhf$/ { sub(/:armhf$/, "", $2); print $2 }')
if [ ${#closure[@]} -eq 0 ]; then
  echo "apt found no armhf packages for: ${runtime_packages[*]}" >&2
  exit 1
fi
downloads=()
for p in "${closure[@]}" "${static_packages[@]}"; do
  skip=0
  for t in "${toolchain_packages[@]}"; do [ "$p" = "$t" ] && skip=1; done
  if [ "$skip" -eq 0 ]; then downloads+=("$p:armhf"); fi
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
# apt downloads as its own sandbox user, which must be able to write here.
chmod 0777 "$work"
mkdir "$work/debs" && chmod 0777 "$work/debs"
echo "Downloading ${#downloads[@]} armhf packages"
(cd "$work/debs" && apt-get download -qq -o DPkg::Lock::Timeout=600 "${downloads[@]}")

staging="$sysroot.new"
rm -rf "$staging"
mkdir -p "$staging"
for deb in "$work"/debs/*.deb; do
  dpkg -x "$deb" "$staging"
done
# Folders holding shared libraries, for the linker and the emulated loader (the unpacked
# packages have no alternatives links, so BLAS and LAPACK stay in their own folders).
(cd "$staging" && find . -name 'lib*.so*' \( -type f -o -type l \) -printf '%h\n' |
  sed 's#^\./##' | sort -u) > "$staging/library-dirs.txt"
echo "$want" > "$staging/prepared"
rm -rf "$sysroot"
mv "$staging" "$sysroot"
echo "armhf sysroot ready: $(du -sh "$sysroot" | cut -f1)"
