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
parent="$(dirname "$sysroot")"
mkdir -p -m 0755 "$parent"
# Another user who could write here could plant a sysroot of their own.
if [ ! -O "$parent" ] || [ -n "$(find "$parent" -maxdepth 0 -perm /022)" ]; then
  echo "$parent must be yours and writable by you alone" >&2
  exit 1
fi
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

# Download into a folder that only root and apt's sandbox user can write, and unpack only
# the files asked for, each checked against the SHA256 of apt's signed package index.
mapfile -t uris < <(apt-get download --print-uris -qq "${downloads[@]}")
if [ ${#uris[@]} -ne ${#downloads[@]} ]; then
  echo "apt gave ${#uris[@]} download addresses for ${#downloads[@]} packages" >&2
  exit 1
fi
files=()
hashes=()
for line in "${uris[@]}"; do
  read -r _ file _ hash <<<"$line"
  if [[ ! "$file" =~ ^[A-Za-z0-9][A-Za-z0-9.+~%_-]*\.deb$ || ! "$hash" =~ ^SHA256:[0-9a-f]{64}$ ]]; then
    echo "unexpected download line from apt: $line" >&2
    exit 1
  fi
  files+=("$file")
  hashes+=("${hash#SHA256:}")
done

work="$(mktemp -d)"
trap 'rm -rf "$work"' EXIT
mkdir -m 0700 "$work/debs"
if [ "$(id -u)" -eq 0 ] && getent passwd _apt >/dev/null; then
  # apt downloads as _apt: it alone (and root) may write the folder.
  chmod 0711 "$work"
  chown _apt "$work/debs"
fi
echo "Downloading ${#downloads[@]} armhf packages"
(cd "$work/debs" && apt-get download -qq -o DPkg::Lock::Timeout=600 "${downloads[@]}")
if [ "$(id -u)" -eq 0 ]; then chown -R -h 0:0 "$work/debs"; fi

staging="$sysroot.new"
rm -rf "$staging"
mkdir -p "$staging"
for i in "${!files[@]}"; do
  deb="$work/debs/${files[$i]}"
  if [ ! -f "$deb" ] || [ -L "$deb" ]; then
    echo "apt did not download ${files[$i]}" >&2
    exit 1
  fi
  if [ "$(sha256sum "$deb" | cut -d' ' -f1)" != "${hashes[$i]}" ]; then
    echo "SHA256 mismatch for ${files[$i]}" >&2
    exit 1
  fi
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
