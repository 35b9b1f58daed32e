#!/usr/bin/env bash
# Memory of fetching ahead: the demo site serves ARTICLES (default 8) articles
# of about ARTICLE_KB KiB (default 32768, 32 MiB) of GBK body text each, every
# answer DELAY_MS (default 10) late, as from a distant site, so that the run
# does fetch ahead. xinglan-cli runs the demo task over them three times, each
# with a fresh 日志.log and a freshly started site (nothing published yet):
#   - one request at a time (xinglan.ini: fetch_ahead=1),
#   - with the default settings (no xinglan.ini),
#   - with fetch_ahead=16, the most the file allows.
# Prints the peak resident memory of each run (GNU time's %M; without
# /usr/bin/time, VmHWM of /proc/PID/status read in a poll loop) and the ratios
# to fetch_ahead=1. Each run must have published every article with its whole
# body, so a run that fails early cannot look lean. Exits 1 when the defaults
# peak above 1.3x fetch_ahead=1.
#
#   bench/ahead_memory_bench.sh [BUILD_DIR]     (default: build)
#   ARTICLES=8 ARTICLE_KB=32768 DELAY_MS=10 bench/ahead_memory_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
articles=${ARTICLES:-8}
article_kb=${ARTICLE_KB:-32768}
delay=${DELAY_MS:-10}
goal=1.3

if [ ! -x "$build/bin/xinglan-cli" ] || [ ! -x "$build/bin/xinglan-demo-site" ]; then
  scripts/build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cli="$PWD/$build/bin/xinglan-cli"

. bench/demo_site.sh
site_options=(--articles "$articles" --article-kb "$article_kb" --delay-ms "$delay")
start_demo_site "${site_options[@]}"
port=${base##*:}
import_demo_task "$base/bench/list.html"

if [ -x /usr/bin/time ]; then meter="GNU time"; else meter="VmHWM polled every 20 ms"; fi

# Runs "$@" and sets `peak` to its peak resident memory in KiB and `status`
# to its exit status.
measure_peak() {
  status=0
  if [ -x /usr/bin/time ]; then
    /usr/bin/time -f '%M' -o "$work/kb" "$@" || status=$?
    peak=$(tail -1 "$work/kb")
    return
  fi
  # The high-water mark only grows; the last reading before the exit is kept
  # (a zombie's status has none).
  "$@" &
  local pid=$! hwm
  peak=0
  while kill -0 "$pid" 2>/dev/null; do
    hwm=$(awk '/^VmHWM:/ { print $2 }' "/proc/$pid/status" 2>/dev/null || true)
    [ -n "$hwm" ] && peak=$hwm
    sleep 0.02
  done
  wait "$pid" || status=$?
}

# "COUNT BYTES": the articles the site's back end holds and the size of its
# JSON list of them.
published() {
  curl -s "$base/admin/published.json" |
    LC_ALL=C awk '/^ *"title": / { n++ } { b += length($0) + 1 } END { print n + 0, b + 0 }'
}

# One run with the given xinglan.ini lines (none: no file, the defaults) on a
# fresh site; sets `peak` (KiB).
run_once() {
  if [ -n "$1" ]; then
    printf '[network]\n%s\n' "$1" >"$work/run/xinglan.ini"
  else
    rm -f "$work/run/xinglan.ini"
  fi
  rm -f "$work/run/日志.log" # everything is collected and published again
  stop_demo_site
  start_demo_site --port "$port" "${site_options[@]}"
  measure_peak "$cli" --dir "$work/run" run "$id" >"$work/run.out" 2>"$work/run.err"
  local count bytes
  read -r count bytes < <(published)
  # Every body arrives whole: in UTF-8 it is no smaller than in GBK.
  if [ "$status" -ne 0 ] || [ "$count" -ne "$articles" ] ||
    [ "$bytes" -lt $((articles * article_kb * 1024)) ]; then
    echo "ahead_memory_bench: the run (${1:-defaults}) exited with $status and published" \
      "$count of $articles articles, $bytes bytes of JSON; its messages, most frequent first:" >&2
    grep -v -e '^-*$' "$work/run.err" | sort | uniq -c | sort -rn | head -n 8 >&2
    tail -n 5 "$work/site.err" >&2
    exit 1
  fi
  printf '%-17s peak %8.1f MB\n' "${1:-defaults}:" "$(awk -v k="$peak" 'BEGIN { print k / 1024 }')"
}

echo "articles: $articles of $article_kb KiB, every answer $delay ms late;" \
  "peak resident memory of xinglan-cli ($meter)"
run_once 'fetch_ahead=1'
one=$peak
run_once ''
defaults=$peak
run_once 'fetch_ahead=16'
sixteen=$peak

awk -v one="$one" -v d="$defaults" -v s="$sixteen" -v goal="$goal" 'BEGIN {
  printf "defaults / fetch_ahead=1:       %5.2fx  (goal %.2fx)%s\n", d / one, goal,
    (d / one > goal ? "  OVER THE GOAL" : "")
  printf "fetch_ahead=16 / fetch_ahead=1: %5.2fx\n", s / one
  exit (d / one > goal ? 1 : 0)
}'
