#!/usr/bin/env bash
# Evaluates the open-hand, fist and thumbs-up models on every test source apart and prints
# one table per model (the figures of src/models/README.md).
#
#   tools/trainer/evaluate-models.sh [--models DIR] [--data DIR] [--out DIR] [KIND...]
#
# KIND is open_hand, fist or thumbs_up (default: all three).
# DIR holds open_hand.xml, fist.xml and thumbs_up.xml (default src/models). Reports and
# contact sheets go to --out (default build-train/eval/<name of DIR>). Needs the tools built
# in build-train (train-models.sh builds them) and the packages mate-backgrounds,
# python3-skimage, opencv-doc and opencv-data.
set -euo pipefail
root="$(cd "$(dirname "$0")/../.." && pwd)"
cd "$root"
models="$root/src/models"
data="$root/../shared/data"
out=""
kinds=()
while [ $# -gt 0 ]; do
  case "$1" in
    --models) models="$2"; shift 2 ;;
    --data) data="$2"; shift 2 ;;
    --out) out="$2"; shift 2 ;;
    open_hand|fist|thumbs_up) kinds+=("$1"); shift ;;
    *) echo "unknown argument: $1" >&2; exit 2 ;;
  esac
done
[ ${#kinds[@]} -gt 0 ] || kinds=(open_hand fist thumbs_up)
data="$(cd "$data" && pwd)"
[ -n "$out" ] || out="$root/build-train/eval/$(basename "$models")"
mkdir -p "$out"
evaluate="$root/build-train/tools/trainer/kestrix-evaluate-cascade"
faces=/usr/share/opencv4/haarcascades/haarcascade_frontalface_default.xml

# Held-out photos: training never uses the MATE backgrounds.
held="$out/held-out-backgrounds"
rm -rf "$held"; mkdir -p "$held"
for f in $(cd /usr/share/backgrounds/mate && find . -name '*.jpg' -o -name '*.png' | sort); do
  ln -s "/usr/share/backgrounds/mate/$f" "$held/mate-$(echo "${f#./}" | tr / -)"
done
# Photos of people (faces), kept out of training too.
people="$out/people"
rm -rf "$people"; mkdir -p "$people"
ln -s /usr/lib/python3/dist-packages/skimage/data/astronaut.png "$people/skimage-astronaut.png"
ln -s /usr/lib/python3/dist-packages/skimage/data/camera.png "$people/skimage-camera.png"
for f in messi5.jpg basketball1.png basketball2.png; do
  ln -s "/usr/share/doc/opencv-doc/examples/data/$f" "$people/opencv-$f"
done

digits="$data/palms2/digits/test"
others=()
for d in 0 1 2 3 4 6 7 8 9; do others+=(--composite-cutouts "$digits/$d"); done
upright="$root/tools/trainer/phone-test-upright.txt"
# hands3/rps has a train split only: its validation groups (people no model trains on) are
# listed, and the asl part's test split shares its people with the train split.
rps=(--set "$data/hands3/rps" --split train --frames "$root/tools/trainer/rps-validation.txt")
# Their upright open hands only (the open-hand models search upright hands).
rps_upright=(--set "$data/hands3/rps" --split train
             --frames "$root/tools/trainer/rps-validation-upright.txt")
# Their front-facing webcam groups only (the phone video left out), for the fist model.
rps_front=(--set "$data/hands3/rps" --split train --frames "$root/tools/trainer/rps-validation-front.txt")
asl=(--set "$data/hands3/asl")
# Squares of plain wall cut out of frames no model trains on, each a frame of its own.
walls=(--regions "$data:$root/tools/trainer/plain-walls.txt")

# name, label, then the evaluation's own options; prints one row.
row() {
  local model="$1" name="$2" label="$3"; shift 3
  [[ " ${kinds[*]} " == *" $model "* ]] || return 0
  local line
  line=$("$evaluate" --model "$models/$model.xml" --label "$label" --threads 1 --summary \
         --sheet "$out/$model.$name.png" --sheet-max 60 "$@" 2>/dev/null)
  IFS=$'\t' read -r frames counted found recall fp fpf other small touched nfaces onfaces ms misplaced <<< "$line"
  if [ "$counted" -gt 0 ]; then rec="$recall % ($found/$counted)"; else rec="-"; fi
  printf '| %s | %s | %s | %s | %s (%s) | %s | %s | %s/%s | %s/%s | %s |\n' "$model" "$name" "$frames" "$rec" "$fpf" \
    "$fp" "$misplaced" "$other" "$touched" "$small" "$onfaces" "$nfaces" "$ms"
}

{
echo "| model | source | frames | recall (IoU >= 0.5) | background false positives per frame | misplaced on hands of the kind per frame | on other hands per frame | small boxes with a detection | false positives on faces / faces | ms per search |"
echo "|---|---|---|---|---|---|---|---|---|---|"
hold=(--composite-backgrounds "$held" --composites 5 --seed 7)
row open_hand hands-test open_palm --set "$data/hands" --faces "$faces"
row open_hand rps-validation open_palm "${rps[@]}" --faces "$faces"
row open_hand rps-validation-upright open_palm "${rps_upright[@]}" --faces "$faces"
row open_hand asl-test open_palm "${asl[@]}"
row open_hand phone-test-upright open_palm --set "$data/palms2/phone" --frames "$upright"
row open_hand phone-test-all open_palm --set "$data/palms2/phone"
row open_hand digits-test-5-composited open_palm --composite-cutouts "$digits/5" "${hold[@]}"
row open_hand digits-test-5-at-25-40-percent open_palm --composite-cutouts "$digits/5" "${hold[@]}" \
  --composite-height 0.25,0.4 --seed 8
row open_hand digits-test-others-composited open_palm "${others[@]}" --composite-label other_hand "${hold[@]}" --composites 1
row open_hand thumbs-test open_palm --set "$data/thumbs" --faces "$faces"
row open_hand held-out-photos open_palm --photos "$held"
row open_hand people-photos open_palm --photos "$people" --faces "$faces"
row fist hands-test fist --set "$data/hands" --faces "$faces"
row fist rps-validation fist "${rps[@]}" --faces "$faces"
row fist rps-validation-front fist "${rps_front[@]}" --faces "$faces"
row fist asl-test fist "${asl[@]}"
row fist digits-test-5-composited fist --composite-cutouts "$digits/5" --composite-label open_palm "${hold[@]}"
row fist digits-test-others-composited fist "${others[@]}" --composite-label other_hand "${hold[@]}" --composites 1
row fist thumbs-test fist --set "$data/thumbs" --faces "$faces"
row fist held-out-photos fist --photos "$held"
row fist people-photos fist --photos "$people" --faces "$faces"
row thumbs_up thumbs-test thumbs_up --set "$data/thumbs" --faces "$faces"
# The test person's thumbs-up crops cut out of the dark sweatshirt and pasted onto the
# held-out photos and the photos of people, at a front camera's sizes.
row thumbs_up thumbs-test-composited thumbs_up --composite-cutouts "$data/thumbs/crops/test/thumbs_up" \
  --plain-cutouts --composite-backgrounds "$held" --composite-backgrounds "$people" --composites 2 \
  --seed 7 --composite-height 0.2,0.5
row thumbs_up hands-test thumbs_up --set "$data/hands" --faces "$faces"
row thumbs_up rps-validation thumbs_up "${rps[@]}" --faces "$faces"
row thumbs_up asl-test thumbs_up "${asl[@]}"
row thumbs_up plain-walls thumbs_up "${walls[@]}"
row thumbs_up digits-test-5-composited thumbs_up --composite-cutouts "$digits/5" --composite-label open_palm "${hold[@]}"
row thumbs_up digits-test-others-composited thumbs_up "${others[@]}" --composite-label other_hand "${hold[@]}" --composites 1
row thumbs_up held-out-photos thumbs_up --photos "$held"
row thumbs_up people-photos thumbs_up --photos "$people" --faces "$faces"
} | tee "$out/table.md"
