#!/usr/bin/env bash
# Runs a command in a private virtual X server with a 1920 x 1080 screen. Xvfb chooses a free display
# itself (-displayfd), so runs in parallel never pick the same one.
#   tests/notice/xvfb_1080.sh COMMAND [ARGS...]
set -u
fifo=$(mktemp -u)
mkfifo "$fifo"
Xvfb -displayfd 3 -screen 0 1920x1080x24 -nolisten tcp -noreset 3>"$fifo" >/dev/null 2>&1 &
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
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
