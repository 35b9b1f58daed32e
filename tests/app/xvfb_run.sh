#!/usr/bin/env bash
# Runs a command in a private virtual X server. Xvfb chooses a free display
# itself (-displayfd), so runs in parallel never pick the same one.
#   [XVFB_SCREEN=WxHxDEPTH] tests/app/xvfb_run.sh COMMAND [ARGS...]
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
"$@"
status=$?
kill "$xvfb" 2>/dev/null
wait "$xvfb" 2>/dev/null
exit $status
