#!/usr/bin/env bash
# Builds the libFuzzer target for the text layer with clang, straight from the
# sources (no CMake). Usage: fuzz/build.sh [OUTPUT_DIR]   (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-fuzz}
mkdir -p "$out"
clang++ -std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined \
  -Wall -Wextra -Isrc -Itests \
  fuzz/text_fuzz.cpp src/text/text.cpp src/text/text_scan.cpp src/text/encoding.cpp src/text/paths.cpp \
  -o "$out/text_fuzz"
echo "built $out/text_fuzz"
