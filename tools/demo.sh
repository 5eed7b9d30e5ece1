#!/usr/bin/env bash
# The first command: installs what is missing (Debian packages only, with sudo when not
# root), builds the replay tool, replays the shipped scene through the engine as a camera
# would feed it, and says where the pictures are.
#   tools/demo.sh                        the composed scene examples/scene/scene.mp4
#   tools/demo.sh --opencv-samples       also OpenCV's sample videos Megamind.avi (a face)
#                                        and vtest.avi (people walking), from Debian's
#                                        opencv-doc (about 270 MB installed)
#   tools/demo.sh INPUT [replay options] your own video or folder of images instead
# KESTRIX_JOBS sets the number of parallel build jobs (default: the number of processors).
set -euo pipefail
cd "$(dirname "$0")/.."

samples=no
input=""
options=()
for arg in "$@"; do
  case "$arg" in
    --opencv-samples) samples=yes ;;
    *) if [ -z "$input" ] && [ "${arg#-}" = "$arg" ]; then input="$arg"; else options+=("$arg"); fi ;;
  esac
done

extra=(libopencv-videoio-dev)
[ "$samples" = yes ] && extra+=(opencv-doc)
tools/setup.sh "${extra[@]}"

jobs="${KESTRIX_JOBS:-$(nproc)}"
mkdir -p build-demo
log=build-demo/demo-build.log
echo "Building the replay tool in build-demo/ (log: $log)"
cmake -S . -B build-demo -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF \
  -DKESTRIX_BUILD_BENCHMARKS=OFF -DKESTRIX_BUILD_EXAMPLES=OFF > "$log" 2>&1 ||
  { cat "$log"; exit 1; }
cmake --build build-demo -j "$jobs" --target kestrix-replay >> "$log" 2>&1 ||
  { tail -n 40 "$log"; exit 1; }
replay=build-demo/tools/replay/kestrix-replay

run() {  # name input [options]
  local name=$1 source=$2
  shift 2
  echo
  echo "== $source"
  "$replay" --realtime --out "out/demo/$name" --video "$@" "$source"
  echo "Pictures of $source: out/demo/$name/contact-sheet.png, timeline.png, annotated.avi"
}

if [ -n "$input" ]; then
  run own "$input" "${options[@]}"
  exit 0
fi
run scene examples/scene/scene.mp4 "${options[@]}"
if [ "$samples" = yes ]; then
  data=/usr/share/doc/opencv-doc/examples/data
  run megamind "$data/Megamind.avi" --kinds face "${options[@]}"
  run vtest "$data/vtest.avi" "${options[@]}"
fi
echo
echo "The events of each run are in out/demo/*/events.jsonl, the summaries in summary.txt."
