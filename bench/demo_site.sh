# Sourced by the whole-run benchmarks (after `build` and `cli` are set): a work folder
# removed at the end, and the demo site on a free port of 127.0.0.1.
#   start_demo_site ARGS...   starts it with those options; sets `base`
work=$(mktemp -d)
site_pid=
cleanup() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  rm -rf "$work"
}
trap cleanup EXIT

start_demo_site() {
  "$build/bin/xinglan-demo-site" --port 0 --port-file "$work/port" "$@" \
    >/dev/null 2>"$work/site.err" &
  site_pid=$!
  for _ in $(seq 200); do [ -s "$work/port" ] && break; sleep 0.05; done
  base="http://127.0.0.1:$(cat "$work/port")"
}

# The demo task with its addresses on the started site, list pages ZJURL (as
# the JSON text holds them) and interval 0, imported into a new run
# directory $work/run; sets `id`. Needs `cli`.
import_demo_task() {
  sed -e "s#http://127.0.0.1:18080#$base#g" \
    -e "s#^\(\s*\"zjUrl\": \).*#\1\"$1\",#" \
    -e "s#^\(\s*\"zjtime\": \).*#\1\"0\",#" tools/demo/demo-task.json >"$work/task.json"
  "$cli" init "$work/run" >/dev/null
  id=$("$cli" --dir "$work/run" import "$work/task.json")
}

# Stops the started demo site (its published articles go with it), so that
# start_demo_site can start another, e.g. with `--port` of the same `base`.
stop_demo_site() {
  [ -n "$site_pid" ] && kill "$site_pid" 2>/dev/null && wait "$site_pid" 2>/dev/null
  site_pid=
  rm -f "$work/port"
}
