#!/usr/bin/env bash
# Trains the open-hand, fist and thumbs-up cascades on the licensed hand data and
# evaluates each on its test split. Not part of CI: a full run takes a while.
#
#   tools/trainer/train-models.sh [--out DIR] [--data DIR] [--threads N] [KIND...]
#
# KIND is open_hand, fist or thumbs_up (default: all three). Models, training logs,
# evaluation reports and contact sheets go to DIR (default build-train/models); copy the
# models into src/models/ by hand once their figures are checked.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"

out="$root/build-train/models"
data="$root/../shared/data"
threads=8
kinds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --out) out="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --threads) threads="$2"; shift 2 ;;
    open_hand|fist|thumbs_up) kinds+=("$1"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(open_hand fist thumbs_up)
data="$(cd "$data" && pwd)"

# Background photos for negatives come from Debian packages.
packages=(python3-skimage opencv-doc opencv-data mate-backgrounds plasma-workspace-wallpapers
          ukui-wallpapers)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  sudo=""; [ "$(id -u)" -ne 0 ] && sudo="sudo"
  $sudo apt-get update -q
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -q --no-install-recommends "${missing[@]}"
fi

cmake -S . -B build-train -DCMAKE_BUILD_TYPE=Release -DKESTRIX_BUILD_TESTS=OFF \
  -DKESTRIX_BUILD_BENCHMARKS=OFF -DKESTRIX_BUILD_EXAMPLES=OFF >/dev/null
cmake --build build-train -j 6 --target kestrix-train-cascade kestrix-evaluate-cascade >/dev/null
train="$root/build-train/tools/trainer/kestrix-train-cascade"
evaluate="$root/build-train/tools/trainer/kestrix-evaluate-cascade"

# Photos without people or hands, linked into one folder.
mkdir -p "$out"
bg="$out/backgrounds"
rm -rf "$bg"; mkdir -p "$bg"
skimage=/usr/lib/python3/dist-packages/skimage/data
for f in brick.png coffee.png coins.png grass.png gravel.png chelsea.png horse.png hubble_deep_field.jpg \
         moon.png page.png rocket.jpg text.png cell.png retina.jpg motorcycle_left.png ihc.png; do
  [ -f "$skimage/$f" ] && ln -s "$skimage/$f" "$bg/skimage-$f"
done
opencv=/usr/share/doc/opencv-doc/examples/data
for f in baboon.jpg board.jpg building.jpg fruits.jpg home.jpg HappyFish.jpg apple.jpg orange.jpg butterfly.jpg \
         blox.jpg box_in_scene.png graf1.png graf3.png leuvenA.jpg leuvenB.jpg starry_night.jpg stuff.jpg \
         smarties.png sudoku.png aero1.jpg aero3.jpg rubberwhale1.png squirrel_cls.jpg cards.png \
         Blender_Suzanne1.jpg chicky_512.png ellipses.jpg text_defocus.jpg licenseplate_motion.jpg; do
  [ -f "$opencv/$f" ] && ln -s "$opencv/$f" "$bg/opencv-$f"
done
# Desktop wallpapers: KDE Plasma (one size of each) and UKUI. The MATE backgrounds
# are kept for the evaluation (evaluate-models.sh), never trained on.
for d in /usr/share/wallpapers/*/; do
  name="$(basename "$d")"
  f="$(ls "$d/contents/images/" 2>/dev/null | grep -E '^1920x1080|^1920x1200' | head -n 1 || true)"
  [ -n "$f" ] || f="$(ls "$d/contents/images/" 2>/dev/null | head -n 1 || true)"
  [ -n "$f" ] && ln -s "$d/contents/images/$f" "$bg/plasma-$name-$f"
done
# UKUI's own files only: other packages put theirs in the same folder.
for f in $(dpkg-query -L ukui-wallpapers | grep -E '^/usr/share/backgrounds/[^/]+\.(jpg|png)$' | sort); do
  ln -s "$f" "$bg/ukui-$(basename "$f")"
done

hands="$data/hands"
thumbs="$data/thumbs"
phone="$data/palms2/phone"
rps="$data/hands3/rps"
rps_validation="$root/tools/trainer/rps-validation.txt"
digits="$data/palms2/digits/train"
other_digits=()
for d in 0 1 2 3 4 6 7 8 9; do other_digits+=(--neg-cutouts "$digits/$d"); done
common=(--threads "$threads" --seed 1 --min-hit-rate 0.998 --max-false-alarm 0.5 --max-weak 100
        --backgrounds "$bg" --bg-sizes 160,240,360,540 --neg-sizes 160,200,240 --composite-backgrounds "$bg")

for kind in "${kinds[@]}"; do
  case "$kind" in
    open_hand)
      label=open_palm; set="$hands"
      args=(--feature lbp --width 24 --height 24 --stages 16 --pos-set "$hands" --label open_palm
            --pos-set "$phone" --pos-frames "$phone:$root/tools/trainer/phone-train-upright.txt"
            --pos-frames "$phone:$root/tools/trainer/phone-train-turned.txt"
            --pos-frames "$phone:$root/tools/trainer/phone-train-tilted.txt"
            --early-stages 1 --early-hit-rate 0.99
            --pos-cutouts "$digits/5" --composites 20 --composite-height 0.4,0.85
            --neg-set "$hands" --neg-label fist --neg-label other_hand
            --neg-set "$thumbs" --neg-label thumbs_up --neg-label other_hand
            --neg-set "$phone" --neg-label other_hand "${other_digits[@]}" --min-window 40
            --variants 20 --max-angle 15 --scale-jitter 0.12 --shift-jitter 0.06 --gain 0.25 --bias 20) ;;
    fist)
      label=fist; set="$hands"
      args=(--feature lbp --width 24 --height 24 --stages 14 --pos-set "$hands" --label fist
            --neg-set "$hands" --neg-label open_palm --neg-label other_hand
            --neg-set "$thumbs" --neg-label thumbs_up --neg-label other_hand
            --neg-set "$phone" --neg-label open_palm --neg-label other_hand
            --neg-cutouts "$digits/5" "${other_digits[@]}" --min-window 26
            --variants 8 --max-angle 12 --scale-jitter 0.1 --shift-jitter 0.05 --gain 0.2 --bias 15 --mirror) ;;
    thumbs_up)
      label=thumbs_up; set="$thumbs"
      # The train person's thumbs-up crops (on a dark sweatshirt; the other source's on a
      # white shirt do not cut out) to cut out, and frames of people to paste them on: every
      # fourth frame of hands/ train and the frames of the hands3/rps training groups.
      cuts="$out/thumbs-cutouts"; people="$out/people-frames"
      rm -rf "$cuts" "$people"; mkdir -p "$cuts" "$people"
      ln -s "$thumbs"/crops/train/thumbs_up/*_org* "$cuts/"
      ls "$hands/frames/train" | LC_ALL=C sort | awk 'NR % 4 == 1' |
        while read -r f; do ln -s "$hands/frames/train/$f" "$people/hands-$f"; done
      tail -n +2 "$rps/annotations/train.csv" | cut -d, -f1 | LC_ALL=C sort -u |
        LC_ALL=C comm -23 - <(grep -v '^#' "$rps_validation" | LC_ALL=C sort) |
        while read -r f; do ln -s "$rps/frames/train/$f" "$people/rps-$f"; done
      args=(--feature lbp --width 22 --height 28 --stages 14 --pos-set "$thumbs" --label thumbs_up
            --pos-patches "$thumbs/crops/train/thumbs_up" --pos-plain-cutouts "$cuts"
            --composites 6 --composite-height 0.2,0.5 --composite-backgrounds "$people"
            --early-stages 2 --early-hit-rate 0.99 --min-hit-rate 0.995
            --neg-set "$thumbs" --neg-label other_hand
            --neg-set "$hands" --neg-label open_palm --neg-label fist --neg-label other_hand
            --neg-set "$phone" --neg-label open_palm --neg-label other_hand
            --neg-set "$rps" --neg-set "$data/hands3/asl" --skip-frames "$rps:$rps_validation"
            --neg-cutouts "$digits/5" "${other_digits[@]}" --min-window 22
            --variants 24 --max-angle 15 --scale-jitter 0.15 --shift-jitter 0.07 --gain 0.3 --bias 20 --mirror) ;;
  esac
  echo "== $kind: training (log $out/$kind.log)"
  echo "$train --output $out/$kind.xml ${common[*]} ${args[*]}" > "$out/$kind.command"
  "$train" --output "$out/$kind.xml" "${common[@]}" "${args[@]}" ${KESTRIX_TRAIN_EXTRA:-} > "$out/$kind.log" 2>&1
  tr '\r' '\n' < "$out/$kind.log" | grep -E "^stage .* done|^wrote" | tail -n 3
  echo "== $kind: evaluation"
  "$evaluate" --model "$out/$kind.xml" --set "$set" --label "$label" --split test \
    --sheet "$out/$kind.sheet.png" --threads 1 | tee "$out/$kind.eval.txt"
done
