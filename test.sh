#!/usr/bin/env bash
# Set-up if needed, build, and run every test: the normal build and the sanitizer build.
set -euo pipefail
cd "$(dirname "$0")"
./setup.sh
./build.sh normal
./build.sh sanitize
jobs=${KORVANE_JOBS:-$(nproc)}
export ASAN_OPTIONS=detect_leaks=1:abort_on_error=0
export UBSAN_OPTIONS=print_stacktrace=1:halt_on_error=1
status=0
echo "== tests (normal build)"
ctest --test-dir build --output-on-failure -j "$jobs" || status=1
echo "== tests (sanitizer build; peer-interop tests run in the normal build only)"
ctest --test-dir build-sanitize --output-on-failure -j "$jobs" -E Peer || status=1
exit $status
