#!/usr/bin/env bash
# Configures and builds one build folder: ./build.sh [normal|sanitize]
set -euo pipefail
cd "$(dirname "$0")"
kind=${1:-normal}
jobs=${KORVANE_JOBS:-$(nproc)}
case "$kind" in
  normal)
    cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo >/dev/null
    cmake --build build -j "$jobs" ;;
  sanitize)
    cc=g++; command -v clang++ >/dev/null && cc=clang++
    cmake -S . -B build-sanitize -G Ninja -DCMAKE_BUILD_TYPE=Debug -DCMAKE_CXX_FLAGS_DEBUG="-g -O1" -DCMAKE_CXX_COMPILER=$cc \
          -DKORVANE_SANITIZE=ON -DKORVANE_BENCH=OFF -DKORVANE_GUI=OFF >/dev/null
    cmake --build build-sanitize -j "$jobs" ;;
  *) echo "usage: $0 [normal|sanitize]" >&2; exit 2 ;;
esac
