#!/usr/bin/env bash
# Start-up time of the window program: from starting `xinglan` until its main
# window is mapped (found by xdotool), over repeated runs on a prepared run
# directory (xinglan-cli init + the demo task). Runs in its own virtual X
# server unless --display is given. Prints every run, the median and the
# worst, and the ratio of the median to the 1000 ms goal; the program's CPU
# time until then is shown too, as the machine's load inflates wall time.
#
#   bench/startup_bench.sh [BUILD_DIR] [--runs N] [--display]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
runs=10
own_display=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --display) own_display=0 ;;
    -h | --help) sed -n '2,8p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1 ;;
  esac
  shift
done
bin="$PWD/$build/bin"
for program in xinglan xinglan-cli; do
  [ -x "$bin/$program" ] || { echo "startup_bench: $bin/$program is missing (build first)" >&2; exit 1; }
done
command -v xdotool >/dev/null || { echo "startup_bench: xdotool is needed" >&2; exit 1; }

if [ "$own_display" = 1 ]; then
  exec tests/app/xvfb_run.sh "$0" "$build" --runs "$runs" --display
fi

work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT
"$bin/xinglan-cli" init "$work/run" >/dev/null
"$bin/xinglan-cli" --dir "$work/run" import tools/demo/demo-task.json >/dev/null

now_ms() { echo $(($(date +%s%N) / 1000000)); }
times=()
cpus=()
for i in $(seq "$runs"); do
  start=$(now_ms)
  "$bin/xinglan" --dir "$work/run" >"$work/app.log" 2>&1 &
  pid=$!
  found=""
  while [ -z "$found" ]; do
    found=$(xdotool search --onlyvisible --class xinglan 2>/dev/null | head -1 || true)
    if [ -z "$found" ]; then
      kill -0 "$pid" 2>/dev/null || { echo "startup_bench: xinglan ended:" >&2; cat "$work/app.log" >&2; exit 1; }
      sleep 0.005
    fi
  done
  end=$(now_ms)
  # CPU time the program had used by then (clock ticks of 10 ms): the part of
  # the figure that does not depend on how busy the machine is.
  cpu=$(awk '{ print ($14 + $15) * 10 }' "/proc/$pid/stat")
  times+=($((end - start)))
  cpus+=("$cpu")
  echo "run $i: $((end - start)) ms (cpu $cpu ms)"
  kill "$pid"
  wait "$pid" 2>/dev/null || true
done

sorted=($(printf '%s\n' "${times[@]}" | sort -n))
median=${sorted[$((runs / 2))]}
worst=${sorted[$((runs - 1))]}
cpu_sorted=($(printf '%s\n' "${cpus[@]}" | sort -n))
echo "window shown: median $median ms, worst $worst ms over $runs runs" \
  "(cpu median ${cpu_sorted[$((runs / 2))]} ms; load: $(cut -d' ' -f1 /proc/loadavg))"
awk -v m="$median" 'BEGIN { printf "median / 1000 ms goal: %.2f\n", m / 1000 }'
