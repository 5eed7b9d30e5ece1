#!/usr/bin/env bash
# Installs the build into a scratch prefix, then builds and runs a small host against it,
# once through find_package(Kestrix) and once through pkg-config.
set -euo pipefail
build=$1 prefix=$2 host=$3 cxx=$4 cmake=$5
rm -rf "$prefix"
"$cmake" --install "$build" --prefix "$prefix/usr" > /dev/null

"$cmake" -S "$host" -B "$prefix/host-build" -DCMAKE_PREFIX_PATH="$prefix/usr" -DCMAKE_CXX_COMPILER="$cxx" > /dev/null
"$cmake" --build "$prefix/host-build" > /dev/null
"$prefix/host-build/kestrix_host"

libdir=$(dirname "$(find "$prefix/usr" -name kestrix.pc | head -n 1)")/..
flags=$(PKG_CONFIG_PATH="$libdir/pkgconfig" pkg-config --cflags --libs kestrix)
"$cxx" -std=c++17 -Wall -Wextra -o "$prefix/host-pc" "$host/host.cpp" $flags -Wl,-rpath,"$libdir"
"$prefix/host-pc"
