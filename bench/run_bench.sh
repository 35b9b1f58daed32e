#!/usr/bin/env bash
# Whole-run benchmark: xinglan-cli runs a task of ARTICLES (default 1000)
# articles against the local demo site (zjtime 0), and curl makes the same
# requests one after another in one process (one invocation, --next between
# transfers): the floor. Prints wall and CPU time of both and their ratios.
# socket_floor_bench then makes the same requests with plain blocking socket
# calls and nothing else: the processor time per article that the kernel's
# loopback work costs any client on this machine; and again through one bare
# libcurl handle sending the request lines every fetch of ours must send: the
# floor under any client built on libcurl. Both for comparison.
#
#   bench/run_bench.sh [BUILD_DIR]     (default: build)
#   ARTICLES=1000 ROUNDS=3 bench/run_bench.sh
set -euo pipefail
cd "$(dirname "$0")/.."
build=${1:-build}
articles=${ARTICLES:-1000}
rounds=${ROUNDS:-3}

if [ ! -x "$build/bin/xinglan-cli" ] || [ ! -x "$build/bin/xinglan-demo-site" ] ||
  [ ! -x "$build/bench/socket_floor_bench" ]; then
  scripts/build "$build" -DCMAKE_BUILD_TYPE=RelWithDebInfo
fi
cli="$PWD/$build/bin/xinglan-cli"

. bench/demo_site.sh
start_demo_site --articles "$articles"

# The demo task, pointed at the generated list.
import_demo_task "$base/bench/list.html"

# The curl floor: the same login, list fetch, article fetches and publish
# posts (with a body of an article's size, form-encoded), in the run's order.
curl -s "$base/bench/article/1.html" | iconv -f GBK -t UTF-8 >"$work/content.txt"
{
  printf 'url = "%s/admin/login"\ndata = "user=demo&password=demo123"\n' "$base"
  printf 'cookie = "%s/none"\noutput = "/dev/null"\n' "$work"
  printf 'next\nurl = "%s/bench/list.html"\ncookie = "%s/none"\noutput = "/dev/null"\n' "$base" "$work"
  for n in $(seq "$articles"); do
    printf 'next\nurl = "%s/bench/article/%d.html"\ncookie = "%s/none"\noutput = "/dev/null"\n' \
      "$base" "$n" "$work"
    printf 'next\nurl = "%s/admin/publish"\ncookie = "%s/none"\noutput = "/dev/null"\n' "$base" "$work"
    printf 'data = "title=curl-%d&author=x&source=y&views=1"\n' "$n"
    printf 'data-urlencode = "content@%s/content.txt"\n' "$work"
  done
} >"$work/curl.cfg"

published() { curl -s "$base/admin/published.json" | grep -c '"title"' || true; }

# "wall cpu" of the faster of the best so far ($1, may be empty) and a timing
# file of bash's time ("real user sys").
faster() {
  read -r wall user sys <"$2"
  awk -v best="$1" -v w="$wall" -v c="$(awk -v u="$user" -v s="$sys" 'BEGIN { print u + s }')" \
    'BEGIN { split(best, b, " "); if (best == "" || w < b[1]) print w, c; else print best }'
}

TIMEFORMAT='%R %U %S'
best_run="" best_curl="" best_floor="" best_libcurl=""
for round in $(seq "$rounds"); do
  rm -f "$work/run/日志.log"  # everything is collected and published again
  before=$(published)
  { time "$cli" --dir "$work/run" run "$id" >"$work/run.out" 2>"$work/run.err"; } 2>"$work/t"
  after=$(published)
  if [ $((after - before)) -ne "$articles" ]; then
    echo "run_bench: the run published $((after - before)) of $articles articles" >&2
    tail -5 "$work/run.out" "$work/run.err" >&2
    exit 1
  fi
  best_run=$(faster "$best_run" "$work/t")

  before=$(published)
  { time curl -s -K "$work/curl.cfg" >/dev/null; } 2>"$work/t"
  after=$(published)
  if [ $((after - before)) -ne "$articles" ]; then
    echo "run_bench: curl published $((after - before)) of $articles articles" >&2
    exit 1
  fi
  best_curl=$(faster "$best_curl" "$work/t")

  # "published wall user sys" of the socket floor.
  read -r floor_published floor_wall floor_user floor_sys < <(
    "$build/bench/socket_floor_bench" "$(cat "$work/port")" "$articles" "$work/content.txt")
  if [ "$floor_published" -ne "$articles" ]; then
    echo "run_bench: the socket floor published $floor_published of $articles articles" >&2
    exit 1
  fi
  printf '%s %s %s\n' "$floor_wall" "$floor_user" "$floor_sys" >"$work/t"
  best_floor=$(faster "$best_floor" "$work/t")
  read -r floor_published floor_wall floor_user floor_sys < <(
    "$build/bench/socket_floor_bench" "$(cat "$work/port")" "$articles" "$work/content.txt" libcurl)
  if [ "$floor_published" -ne "$articles" ]; then
    echo "run_bench: the libcurl floor published $floor_published of $articles articles" >&2
    exit 1
  fi
  printf '%s %s %s\n' "$floor_wall" "$floor_user" "$floor_sys" >"$work/t"
  best_libcurl=$(faster "$best_libcurl" "$work/t")
done

read -r run_wall run_cpu <<<"$best_run"
read -r curl_wall curl_cpu <<<"$best_curl"
read -r floor_wall floor_cpu <<<"$best_floor"
read -r libcurl_wall libcurl_cpu <<<"$best_libcurl"
echo "articles: $articles (best of $rounds rounds)"
printf 'xinglan-cli run: wall %.3f s  cpu %.3f s\n' "$run_wall" "$run_cpu"
printf 'curl floor:      wall %.3f s  cpu %.3f s\n' "$curl_wall" "$curl_cpu"
printf 'socket floor:    wall %.3f s  cpu %.3f s  (plain socket calls, start-up excluded)\n' \
  "$floor_wall" "$floor_cpu"
printf 'libcurl floor:   wall %.3f s  cpu %.3f s  (one bare handle, our request lines, start-up excluded)\n' \
  "$libcurl_wall" "$libcurl_cpu"
awk -v rw="$run_wall" -v rc="$run_cpu" -v cw="$curl_wall" -v cc="$curl_cpu" -v fc="$floor_cpu" \
  -v lc="$libcurl_cpu" -v n="$articles" \
  'BEGIN {
    printf "ratio to curl:   wall %.2fx  cpu %.2fx  (targets: wall 1.1x, cpu 1.3x)\n", rw / cw, (cc > 0 ? rc / cc : 0)
    printf "cpu per article: %.3f ms (xinglan-cli, start-up included), curl %.3f ms\n", rc * 1000 / n, cc * 1000 / n
    printf "                 floors: plain sockets %.3f ms, bare libcurl handle %.3f ms\n", fc * 1000 / n, lc * 1000 / n
  }'
