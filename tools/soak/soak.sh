#!/usr/bin/env bash
# Soak runs under AddressSanitizer (not part of the default tests):
#   1. frames: 640x480 frames through every gesture kind and motion while another thread
#      registers and unregisters gesture listeners throughout; the heap stays flat.
#   2. shutdown: create/feed/destroy cycles, each destroying its engine after a random
#      number of frames with its listeners registered; bounded by a timeout, so a hang
#      fails the run.
#   3. memory: create/init/register 0-3/feed 50 frames/destroy cycles in the normal build;
#      prints the heap growth per cycle.
#   tools/soak/soak.sh           the long form: 100k frames, 10k and 2k cycles
#   tools/soak/soak.sh --short   the form CI runs
set -euo pipefail
cd "$(dirname "$0")/../.."

frames=100000 shutdowns=10000 cycles=2000 bound=7200
if [ "${1:-}" = --short ]; then
  frames=3000 shutdowns=100 cycles=100 bound=900
fi
jobs="${KESTRIX_JOBS:-$(nproc)}"

tools/setup.sh
asan=build-asan
cmake -S . -B "$asan" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_SANITIZE=address,undefined \
  -DKESTRIX_BUILD_BENCHMARKS=OFF -DKESTRIX_WERROR="${KESTRIX_WERROR:-OFF}" > /dev/null
cmake --build "$asan" -j "$jobs" --target kestrix-soak-frames kestrix-engine-cycles
cmake -S . -B build -DCMAKE_BUILD_TYPE=Release -DKESTRIX_WERROR="${KESTRIX_WERROR:-OFF}" > /dev/null
cmake --build build -j "$jobs" --target kestrix-engine-cycles

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
echo "== frames ($frames, ASan)"
timeout "$bound" "$asan/tools/soak/kestrix-soak-frames" --frames "$frames"
echo "== shutdown at random moments ($shutdowns cycles, ASan)"
timeout "$bound" "$asan/tools/soak/kestrix-engine-cycles" --cycles "$shutdowns" --frames 20 \
  --random-shutdown 7 --every 1000 | tail -n 3
echo "== memory across engines ($cycles cycles)"
out=$(timeout "$bound" build/tools/soak/kestrix-engine-cycles --cycles "$cycles" --every 500 --warmup 40)
echo "$out" | tail -n 4
growth=$(echo "$out" | awk '/^growth per cycle:/ {print $4}')
if [ "${growth:-99999}" -gt 400 ]; then
  echo "the heap grows by $growth bytes per engine cycle" >&2
  exit 1
fi
