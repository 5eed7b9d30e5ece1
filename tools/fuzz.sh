#!/usr/bin/env bash
# Builds the model reader's libFuzzer target with clang, ASan and UBSan, and runs it for a
# bounded number of executions from the committed seed corpus.
#   tools/fuzz.sh [runs]     (default 100000; build in build-fuzz/)
# New corpus entries go to build-fuzz/corpus, crashes and hangs to build-fuzz/artifacts.
set -euo pipefail
cd "$(dirname "$0")/.."

runs="${1:-100000}"
dir=build-fuzz
jobs="${KESTRIX_JOBS:-6}"

command -v clang++ >/dev/null || { echo "clang++ missing: apt-get install clang" >&2; exit 2; }
CXX=clang++ cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE=RelWithDebInfo -DKESTRIX_FUZZ=ON \
  -DKESTRIX_SANITIZE=address,undefined -DKESTRIX_BUILD_TESTS=OFF \
  -DKESTRIX_BUILD_BENCHMARKS=OFF -DKESTRIX_BUILD_TOOLS=OFF -DKESTRIX_BUILD_EXAMPLES=OFF
cmake --build "$dir" -j "$jobs" --target kestrix_model_fuzzer

mkdir -p "$dir/corpus" "$dir/artifacts"
export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
"$dir/tests/fuzz/kestrix_model_fuzzer" -runs="$runs" -max_len=4096 -timeout=10 \
  -dict=tests/fuzz/model.dict -artifact_prefix="$dir/artifacts/" -print_final_stats=1 \
  "$dir/corpus" tests/fuzz/corpus
