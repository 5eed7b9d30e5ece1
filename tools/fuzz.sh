#!/usr/bin/env bash
# Builds a libFuzzer target with clang, ASan and UBSan, and runs it for a bounded number
# of executions from its committed seed corpus.
#   tools/fuzz.sh [model|engine] [runs] [seconds]
# (default: model, 100000 runs, no time limit; build in build-fuzz/). With seconds, each
# fuzzing process also stops after that many seconds.
# model: the model reader (tests/fuzz/corpus); engine: the public engine
# (tests/fuzz/engine_corpus). New corpus entries go to build-fuzz/corpus-<target>, crashes
# and hangs to build-fuzz/artifacts-<target>.
set -euo pipefail
cd "$(dirname "$0")/.."

target=model
case "${1:-}" in model|engine) target="$1"; shift ;; esac
runs="${1:-100000}"
seconds="${2:-0}"
dir=build-fuzz
jobs="${KESTRIX_JOBS:-6}"

command -v clang++ >/dev/null || { echo "clang++ missing: apt-get install clang" >&2; exit 2; }
CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_FUZZ=ON \
  -DKESTRIX_SANITIZE=address,undefined -DKESTRIX_BUILD_TESTS=OFF \
  -DKESTRIX_BUILD_BENCHMARKS=OFF -DKESTRIX_BUILD_TOOLS=OFF -DKESTRIX_BUILD_EXAMPLES=OFF \
  -DKESTRIX_WERROR="${KESTRIX_WERROR:-OFF}"
cmake --build "$dir" -j "$jobs" --target kestrix_${target}_fuzzer

corpus="$dir/corpus-$target"
artifacts="$dir/artifacts-$target"
mkdir -p "$corpus" "$artifacts"
rm -f "$dir"/fuzz-*.log
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
if [ "$target" = model ]; then
  "$dir/tests/fuzz/kestrix_model_fuzzer" -runs="$runs" -max_total_time="$seconds" -max_len=4096 -timeout=10 \
    -dict=tests/fuzz/model.dict -artifact_prefix="$artifacts/" -print_final_stats=1 \
    "$corpus" tests/fuzz/corpus
else
  # Each input builds engines with all their threads and may wait for detection passes of
  # every kind: the runs are shared among parallel jobs (their logs:
  # build-fuzz/fuzz-<job>.log). An input stays well within its time-out, also on a loaded
  # machine; one that passes it hangs.
  workers="${KESTRIX_FUZZ_JOBS:-$jobs}"
  root="$PWD"
  (cd "$dir" && "$root/$dir/tests/fuzz/kestrix_engine_fuzzer" -jobs="$workers" -workers="$workers" \
    -runs=$(( (runs + workers - 1) / workers )) -max_total_time="$seconds" -max_len=1024 -timeout=120 \
    -artifact_prefix="$root/$artifacts/" -print_final_stats=1 "$root/$corpus" \
    "$root/tests/fuzz/engine_corpus")
  status=0
  for log in "$dir"/fuzz-*.log; do
    grep -q '^Done ' "$log" || { echo "fuzz job failed: $log" >&2; tail -40 "$log" >&2; status=1; }
  done
  grep -h '^Done ' "$dir"/fuzz-*.log
  exit $status
fi
