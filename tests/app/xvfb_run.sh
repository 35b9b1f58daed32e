#!/usr/bin/env bash
# Runs a command in a private virtual X server. Xvfb chooses a free display
# itself (-displayfd), so runs in parallel never pick the same one.
#   [XVFB_SCREEN=WxHxDEPTH] [XVFB_WM=metacity] tests/app/xvfb_run.sh COMMAND [ARGS...]
set -u
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 "${XVFB_SCREEN:-1280x1024x24}" -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
xvfb=$!
number=""
read -r -t 20 number <"$fifo" || true
rm -f "$fifo"
if [ -z "$number" ]; then
  echo "xvfb_run: Xvfb did not start" >&2
  kill "$xvfb" 2>/dev/null
  exit 1
fi
export DISPLAY=":$number"
unset XAUTHORITY
# XVFB_WM=metacity: a window manager too, for tests of keys and focus as a
# desktop gives them; the command starts once it manages the screen.
wm=""
if [ -n "${XVFB_WM:-}" ]; then
  "$XVFB_WM" --sm-disable --replace >/dev/null 2>&1 &
  wm=$!
  for _ in $(seq 100); do
    xprop -root _NET_SUPPORTING_WM_CHECK 2>/dev/null | grep -q "window id" && break
    sleep 0.05
  done
fi
"$@"
status=$?
[ -n "$wm" ] && kill "$wm" 2>/dev/null && wait "$wm" 2>/dev/null
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
