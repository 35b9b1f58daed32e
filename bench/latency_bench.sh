#!/usr/bin/env bash
# Latency benchmark: the demo site answers every request DELAY_MS (default 30)
# late, as a distant site does. xinglan-cli runs a task of ARTICLES (default
# 200) articles over LISTS (default 4) list pages, with a login, interval 0:
#   - with the default settings (fetching ahead, one publish at a time),
#   - sequential (xinglan.ini: fetch_ahead=1), one request at a time,
#   - with publishes_at_once=4;
# and curl measures the ordered floor in the same run: the login, one fetch
# and the posts one after another (a round trip per post, nothing else).
# Prints the wall times and the ratios (best of ROUNDS each).
#
#   bench/latency_bench.sh [BUILD_DIR]     (default: build)
#   ARTICLES=200 LISTS=4 DELAY_MS=30 ROUNDS=2 bench/latency_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
articles=${ARTICLES:-200}
lists=${LISTS:-4}
delay=${DELAY_MS:-30}
rounds=${ROUNDS:-2}

if [ ! -x "$build/bin/xinglan-cli" ] || [ ! -x "$build/bin/xinglan-demo-site" ]; then
  scripts/build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cli="$PWD/$build/bin/xinglan-cli"

. bench/demo_site.sh
start_demo_site --articles "$articles" --delay-ms "$delay"

# The demo task over the generated list pages (JSON "\r\n" between them).
urls=""
for k in $(seq "$lists"); do
  urls="$urls${urls:+\\\\r\\\\n}$base/bench/list/$k/$lists.html"
done
import_demo_task "$urls"

# The floor: the login, one fetch, then every post, in order, by one curl.
curl -s "$base/bench/article/1.html" | iconv -f GBK -t UTF-8 >"$work/content.txt"
{
  printf 'url = "%s/admin/login"\ndata = "user=demo&password=demo123"\n' "$base"
  printf 'cookie = "%s/none"\noutput = "/dev/null"\n' "$work"
  printf 'next\nurl = "%s/bench/list/1/%d.html"\ncookie = "%s/none"\noutput = "/dev/null"\n' \
    "$base" "$lists" "$work"
  for n in $(seq "$articles"); do
    printf 'next\nurl = "%s/admin/publish"\ncookie = "%s/none"\noutput = "/dev/null"\n' "$base" "$work"
    printf 'data = "title=floor-%d&author=x&source=y&views=1"\n' "$n"
    printf 'data-urlencode = "content@%s/content.txt"\n' "$work"
  done
} >"$work/curl.cfg"

published() { curl -s "$base/admin/published.json" | grep -c '"title"' || true; }

# Best wall time so far ($1, may be empty) against a new one ($2).
best() { awk -v b="$1" -v w="$2" 'BEGIN { print (b == "" || w < b) ? w : b }'; }

# One run of ours with the given xinglan.ini lines; prints its wall time.
ours() {
  printf '[network]\n%s\n' "$1" >"$work/run/xinglan.ini"
  rm -f "$work/run/日志.log"  # everything is collected and published again
  local before after
  before=$(published)
  { time "$cli" --dir "$work/run" run "$id" >"$work/run.out" 2>"$work/run.err"; } 2>"$work/t"
  after=$(published)
  if [ $((after - before)) -ne "$articles" ]; then
    echo "latency_bench: the run ($1) published $((after - before)) of $articles articles" >&2
    tail -5 "$work/run.out" "$work/run.err" >&2
    exit 1
  fi
  cat "$work/t"
}

TIMEFORMAT='%R'
defaults="" sequential="" four="" floor=""
for round in $(seq "$rounds"); do
  defaults=$(best "$defaults" "$(ours '')")
  sequential=$(best "$sequential" "$(ours 'fetch_ahead=1')")
  four=$(best "$four" "$(ours 'publishes_at_once=4')")
  before=$(published)
  { time curl -s -K "$work/curl.cfg" >/dev/null; } 2>"$work/t"
  after=$(published)
  if [ $((after - before)) -ne "$articles" ]; then
    echo "latency_bench: curl published $((after - before)) of $articles articles" >&2
    exit 1
  fi
  floor=$(best "$floor" "$(cat "$work/t")")
done

echo "articles: $articles, list pages: $lists, every answer $delay ms late (best of $rounds rounds)"
printf 'ours, defaults:             wall %.3f s\n' "$defaults"
printf 'ours, sequential:           wall %.3f s  (fetch_ahead=1)\n' "$sequential"
printf 'ours, 4 publishes at once:  wall %.3f s  (publishes_at_once=4)\n' "$four"
printf 'ordered floor (curl):       wall %.3f s  (login, one fetch, one round trip per post)\n' "$floor"
awk -v d="$defaults" -v s="$sequential" -v f="$four" -v fl="$floor" 'BEGIN {
  printf "defaults / floor:           %.2fx  (target 1.15x)\n", d / fl
  printf "4 publishes / sequential:   %.2fx  (target 0.35x)\n", f / s
  printf "defaults / sequential:      %.2fx\n", d / s
}'
