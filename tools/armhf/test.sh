#!/usr/bin/env bash
# Cross-builds the engine and its tests for 32-bit ARMv7 with NEON and runs the whole test
# suite once under qemu-arm (ctest runs each test through the emulator). Prepares what
# is missing first. No sanitizers and no benchmarks: the emulator proves correctness on
# the target's instruction set, its timings mean nothing.
#   tools/armhf/test.sh        build in build-armhf/
# KESTRIX_ARMHF_SYSROOT overrides where the target libraries are unpacked; KESTRIX_JOBS
# the number of parallel jobs (default: the number of processors); KESTRIX_WERROR=ON
# turns warnings into errors.
set -euo pipefail
cd "$(dirname "$0")/../.."
source tools/armhf/common.sh

tools/armhf/setup.sh

jobs="${KESTRIX_JOBS:-$(nproc)}"
dir=build-armhf
cmake -S . -B "$dir" \
  -DCMAKE_TOOLCHAIN_FILE="$PWD/cmake/toolchain-armhf.cmake" \
  -DKESTRIX_ARMHF_SYSROOT="$KESTRIX_ARMHF_SYSROOT" \
  -DCMAKE_BUILD_TYPE=Release \
  -DKESTRIX_SANITIZE= \
  -DKESTRIX_BUILD_BENCHMARKS=OFF \
  -DKESTRIX_WERROR="${KESTRIX_WERROR:-OFF}"
cmake --build "$dir" -j "$jobs"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
