#!/usr/bin/env bash
# The window program with an empty and with a long run log (日志.log): how
# soon the main window appears (from starting `xinglan` until its window is
# mapped, found by xdotool), whether "软件记录" shows its last lines at once,
# the memory the history costs, and how long closing takes. Runs in its own
# virtual X server unless --display is given. Prints every run, the medians
# and the ratios the goals are stated in:
#   long-log start / empty-log start   goal < 1.5
#   memory (resident) / log size       goal < 3
#   closing (once loaded, and at once   goal < 1 s
#   while the history is still read)
#   last lines drawn at once           the page's text area 0.3 s after it is
#                                      opened equals it once all is loaded (the
#                                      scroll bar is left out: its thumb shrinks
#                                      when the whole history is in; shading
#                                      that differs by under 10% is ignored)
#
#   bench/startup_bench.sh [BUILD_DIR] [--runs N] [--log-mb M] [--display]
set -euo pipefail
cd "$(dirname "$0")/.."

build=build
runs=5
log_mb=100
own_display=1
while [ $# -gt 0 ]; do
  case "$1" in
    --runs) runs=$2; shift ;;
    --log-mb) log_mb=$2; shift ;;
    --display) own_display=0 ;;
    -h | --help) sed -n '2,16p' "$0" | sed 's/^# \{0,1\}//'; exit 0 ;;
    *) build=$1 ;;
  esac
  shift
done
bin="$PWD/$build/bin"
for program in xinglan xinglan-cli; do
  [ -x "$bin/$program" ] || { echo "startup_bench: $bin/$program is missing (build first)" >&2; exit 1; }
done
for tool in xdotool import compare python3; do
  command -v "$tool" >/dev/null || { echo "startup_bench: $tool is needed" >&2; exit 1; }
done

if [ "$own_display" = 1 ]; then
  exec tests/app/xvfb_run.sh "$0" "$build" --runs "$runs" --log-mb "$log_mb" --display
fi

work=$(mktemp -d)
pid=""
cleanup() {
  [ -n "$pid" ] && kill "$pid" 2>/dev/null || true
  rm -rf "$work"
}
trap cleanup EXIT
"$bin/xinglan-cli" init "$work/run" >/dev/null
"$bin/xinglan-cli" --dir "$work/run" import tools/demo/demo-task.json >/dev/null

# A long history of valid GBK lines, as runs write them.
python3 - "$work/long.log" "$log_mb" <<'PY'
import sys
path, mb = sys.argv[1], int(sys.argv[2])
lines = []
n = 0
with open(path, "wb") as out:
    size = 0
    while size < mb * 1024 * 1024:
        block = []
        for _ in range(1000):
            url = "http://127.0.0.1:18080/article/%d.html" % n
            block.append("开始采集  1\r\n正在登陆后台\r\n登陆成功\r\n采集页面地址 %s\r\n发布内容中  \r\n"
                         "发布成功 \r\n采集页面地址： %s采集并发布成功\r\n任务完成\r\n" % (url, url))
            n += 1
        data = "".join(block).encode("gbk")
        out.write(data)
        size += len(data)
PY
log_bytes=$(stat -c %s "$work/long.log")

now_ms() { echo $(($(date +%s%N) / 1000000)); }
window=""
elapsed=0
# Starts xinglan on the run directory; sets pid, window and elapsed (ms until the window is mapped).
start_window() {
  local start end
  start=$(now_ms)
  "$bin/xinglan" --dir "$work/run" >"$work/app.log" 2>&1 &
  pid=$!
  window=""
  while [ -z "$window" ]; do
    # The main window by its caption: the notice window shares its class.
    for w in $(xdotool search --onlyvisible --class xinglan 2>/dev/null || true); do
      [ "$(xdotool getwindowname "$w" 2>/dev/null)" = "星澜采集器" ] && window=$w && break
    done
    if [ -z "$window" ]; then
      kill -0 "$pid" 2>/dev/null || { echo "startup_bench: xinglan ended:" >&2; cat "$work/app.log" >&2; exit 1; }
      sleep 0.005
    fi
  done
  end=$(now_ms)
  elapsed=$((end - start))
}
stop_window() {
  kill "$pid" 2>/dev/null || true
  wait "$pid" 2>/dev/null || true
  pid=""
}
# Asks the window to close as a window manager does (WM_DELETE_WINDOW).
close_window() {
  python3 - "$1" <<'PY'
import ctypes, sys
x = ctypes.CDLL("libX11.so.6")
x.XOpenDisplay.restype = ctypes.c_void_p
x.XInternAtom.restype = ctypes.c_ulong
x.XInternAtom.argtypes = [ctypes.c_void_p, ctypes.c_char_p, ctypes.c_int]
x.XSendEvent.argtypes = [ctypes.c_void_p, ctypes.c_ulong, ctypes.c_int, ctypes.c_long, ctypes.c_void_p]
x.XFlush.argtypes = [ctypes.c_void_p]
x.XCloseDisplay.argtypes = [ctypes.c_void_p]
class ClientMessage(ctypes.Structure):
    _fields_ = [("type", ctypes.c_int), ("serial", ctypes.c_ulong), ("send_event", ctypes.c_int),
                ("display", ctypes.c_void_p), ("window", ctypes.c_ulong),
                ("message_type", ctypes.c_ulong), ("format", ctypes.c_int),
                ("data", ctypes.c_long * 5), ("pad", ctypes.c_char * 64)]
d = x.XOpenDisplay(None)
e = ClientMessage()
e.type = 33  # ClientMessage
e.window = int(sys.argv[1])
e.message_type = x.XInternAtom(d, b"WM_PROTOCOLS", 0)
e.format = 32
e.data[0] = x.XInternAtom(d, b"WM_DELETE_WINDOW", 0)
x.XSendEvent(d, e.window, 0, 0, ctypes.byref(e))
x.XFlush(d)
x.XCloseDisplay(d)
PY
}
# Closes the window as a window manager does; sets closed_ms (until the process has ended).
closed_ms=0
close_and_time() {
  local close_start
  close_start=$(now_ms)
  close_window "$window"
  while kill -0 "$pid" 2>/dev/null; do
    if [ $(($(now_ms) - close_start)) -gt 120000 ]; then break; fi
    sleep 0.005
  done
  closed_ms=$(($(now_ms) - close_start))
  stop_window
}
median() { printf '%s\n' "$@" | sort -n | awk '{ a[NR] = $1 } END { print a[int((NR + 1) / 2)] }'; }

log_file="$work/run/日志.log"
rm -f "$log_file"
empty=()
for i in $(seq "$runs"); do
  start_window
  empty+=("$elapsed")
  echo "empty log, run $i: window after $elapsed ms"
  if [ "$i" = "$runs" ]; then
    sleep 2
    empty_rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
  fi
  stop_window
done

cp "$work/long.log" "$log_file"
long=()
for i in $(seq "$runs"); do
  start_window
  long+=("$elapsed")
  echo "$log_mb MB log, run $i: window after $elapsed ms"
  stop_window
done

# One more start with the long log: open "软件记录" at once, look at it, measure
# memory once the history is in the box, then close the window.
start_window
sleep 0.3
xdotool mousemove --window "$window" 431 78 click 1
sleep 0.3
import -window "$window" -crop 530x450+248+95 "$work/page-early.png"
# Until the program has settled: no processor time used for a second (at most 60 s).
cpu_ticks() { awk '{ print $14 + $15 }' "/proc/$pid/stat"; }
settle_start=$(now_ms)
last=$(cpu_ticks)
while :; do
  sleep 1
  now=$(cpu_ticks)
  [ "$now" = "$last" ] && break
  last=$now
  [ $(($(now_ms) - settle_start)) -gt 60000 ] && break
done
settled_ms=$(($(now_ms) - settle_start))
import -window "$window" -crop 530x450+248+95 "$work/page-late.png"
same=$(compare -metric AE -fuzz 10% "$work/page-early.png" "$work/page-late.png" null: 2>&1 || true)
rss_kb=$(awk '/^VmRSS/ { print $2 }' "/proc/$pid/status")
peak_kb=$(awk '/^VmHWM/ { print $2 }' "/proc/$pid/status")
cp "$work/page-late.png" "$build/startup-long-log-page.png"
cp "$work/page-early.png" "$build/startup-long-log-page-early.png"
close_and_time
close_ms=$closed_ms

# Closing at once, while the long history is still being read.
start_window
close_and_time
early_close_ms=$closed_ms

empty_median=$(median "${empty[@]}")
long_median=$(median "${long[@]}")
echo "window shown: empty log median $empty_median ms, $log_mb MB log median $long_median ms" \
  "over $runs runs each (load: $(cut -d' ' -f1 /proc/loadavg))"
awk -v l="$long_median" -v e="$empty_median" \
  'BEGIN { printf "long-log start / empty-log start: %.2f (goal < 1.5)\n", l / e }'
echo "history loaded and program idle $settled_ms ms after the page was shown"
echo "\"软件记录\" 0.3 s after opening vs once idle: $same differing pixels" \
  "(last lines drawn at once: $([ "${same%% *}" -lt 100 ] 2>/dev/null && echo yes || echo no);" \
  "a blinking caret alone differs by some 20); $build/startup-long-log-page*.png"
awk -v r="$rss_kb" -v p="$peak_kb" -v b="$log_bytes" -v e="$empty_rss_kb" 'BEGIN {
  printf "memory with the %.0f MB log: resident %.0f MB = %.2f x the log (goal < 3); peak %.0f MB = %.2f x\n",
    b / 1048576, r / 1024, r * 1024 / b, p / 1024, p * 1024 / b
  printf "  of which the history: %.0f MB over the empty log'"'"'s %.0f MB = %.2f x the log\n",
    (r - e) / 1024, e / 1024, (r - e) * 1024 / b }'
echo "closing: $close_ms ms once loaded, $early_close_ms ms while the history loads (goal < 1000)"
