#!/usr/bin/env bash
# Memory of `xinglan-cli import` against the size of the task file, for the
# shapes that cost most: a file near the 64 MB limit in long values, the most
# tags a file may hold with every key and empty values (the most parsed
# values a byte), and one huge value. Prints the peak resident memory of each
# import (GNU time), the file's size and their ratio; the goal is a ratio of
# at most 3 for the large files (a small file costs the program's own few
# megabytes beyond it).
#
#   bench/import_memory_bench.sh [BUILD_DIR]
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
cli=$build/bin/xinglan-cli
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

head='{"format":"xinglan-task","version":1,"task":{"zjName":"bench"},"tagType":"","tags":['
# $1 file, $2 tags, $3 bytes of each of the 14 values
make_file() {
  awk -v tags="$2" -v size="$3" -v head="$head" 'BEGIN {
    value = sprintf("%" size "s", ""); gsub(/ /, "x", value)
    split("zjbName zjbStartStr zjbEndStr zjbkg zjbText zjbtxt zjbRUL zjbtxta zjbtxt1 zjbtxt2a zjbtxt2b zjbtxt3a zjbtxt3b zjbtxt4", keys, " ")
    printf "%s", head
    for (t = 0; t < tags; ++t) {
      printf "%s{", (t ? "," : "")
      for (k = 1; k <= 14; ++k) printf "%s\"%s\":\"%s\"", (k > 1 ? "," : ""), keys[k], value
      printf "}"
    }
    printf "]}\n"
  }' > "$1"
}

measure() {  # $1 name, $2 file
  rm -rf "$work/run"
  "$cli" init "$work/run" > /dev/null
  local kb
  /usr/bin/time -f '%M' -o "$work/kb" "$cli" --dir "$work/run" import "$2" > /dev/null 2> "$work/err"
  kb=$(tail -1 "$work/kb")
  local bytes
  bytes=$(stat -c %s "$2")
  awk -v n="$1" -v kb="$kb" -v b="$bytes" 'BEGIN {
    r = kb * 1024 / b
    printf "%-34s file %8.1f MB  peak %8.1f MB  ratio %5.2f%s\n", n, b / 1048576, kb / 1024, r,
      (b >= 16 * 1048576 && r > 3 ? "  OVER THE GOAL (3)" : "") }'
}

make_file "$work/long.json" 1000 4400
measure "1,000 tags of 14 x 4.4 KB values" "$work/long.json"
make_file "$work/many.json" 10000 0
measure "10,000 tags, empty values" "$work/many.json"
make_file "$work/one.json" 1 4500000
measure "1 tag of 14 x 4.5 MB values" "$work/one.json"
