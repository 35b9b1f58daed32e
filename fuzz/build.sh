#!/usr/bin/env bash
# Builds the libFuzzer targets with clang, straight from the sources (no
# CMake): text_fuzz over the text layer, journal_fuzz over the publish
# journal. Usage: fuzz/build.sh [OUTPUT_DIR]   (default build-fuzz)
set -euo pipefail
cd "$(dirname "$0")/.."
out=${1:-build-fuzz}
mkdir -p "$out"
flags=(-std=c++20 -g -O1 -fsanitize=fuzzer,address,undefined -fno-sanitize-recover=undefined
  -Wall -Wextra -Isrc -Itests)
text=(src/text/text.cpp src/text/text_scan.cpp src/text/encoding.cpp src/text/paths.cpp)
clang++ "${flags[@]}" fuzz/text_fuzz.cpp "${text[@]}" -o "$out/text_fuzz"
echo "built $out/text_fuzz"
# The engine's messages hold Chinese literals, which clang (no -fexec-charset)
# leaves in UTF-8: the journal's records and checks do not depend on them.
clang++ "${flags[@]}" fuzz/journal_fuzz.cpp src/engine/publish_journal.cpp \
  src/engine/record_file.cpp src/engine/progress_log.cpp src/text/stream.cpp "${text[@]}" \
  -o "$out/journal_fuzz"
echo "built $out/journal_fuzz"
