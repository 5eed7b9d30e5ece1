#!/usr/bin/env bash
# Installs what is missing, configures, builds and runs every test.
#   tools/test.sh                       normal build in build/
#   tools/test.sh --sanitize=address,undefined   in build-asan/
#   tools/test.sh --sanitize=thread     in build-tsan/
#   tools/test.sh --bench               also builds the benchmarks (installs Google Benchmark)
# KESTRIX_JOBS sets the number of parallel jobs (default: the number of processors);
# KESTRIX_WERROR=ON turns warnings into errors (CI sets it).
set -euo pipefail
cd "$(dirname "$0")/.."

sanitize=""
bench=OFF
for arg in "$@"; do
  case "$arg" in
    --sanitize=*) sanitize="${arg#--sanitize=}" ;;
    --bench) bench=ON ;;
    *) echo "unknown argument: $arg" >&2; exit 2 ;;
  esac
done

if [ "$bench" = ON ]; then tools/setup.sh libbenchmark-dev; else tools/setup.sh; fi

case "$sanitize" in
  "") dir=build; type=Release ;;
  thread) dir=build-tsan; type=RelWithDebInfo ;;
  *) dir=build-asan; type=RelWithDebInfo ;;
esac

jobs="${KESTRIX_JOBS:-$(nproc)}"
cmake -S . -B "$dir" -DCMAKE_BUILD_TYPE="$type" -DKESTRIX_SANITIZE="$sanitize" \
  -DKESTRIX_BUILD_BENCHMARKS="$bench" -DKESTRIX_WERROR="${KESTRIX_WERROR:-OFF}"
cmake --build "$dir" -j "$jobs"

export ASAN_OPTIONS="detect_leaks=1:abort_on_error=1:strict_string_checks=1"
export UBSAN_OPTIONS="print_stacktrace=1:halt_on_error=1"
export TSAN_OPTIONS="halt_on_error=1 second_deadlock_stack=1 suppressions=$PWD/tests/tsan.supp"
ctest --test-dir "$dir" --output-on-failure -j "$jobs"
