#!/usr/bin/env bash
# Every way the built program ends, out of process on its own X display: the window manager's
# close request (scripts/wm-close) at several moments of start-up and while an error dialog is
# open, and the start-up failures. Each row states the exit status, whether the settings file
# may have been written, and for failures the one line expected on standard error. No end may
# come by a signal, and no child of the program may outlive it.
# Usage: orderly_end_test.sh <source dir> <bin dir>
set -euo pipefail
if [ -z "${ZELVO_ORDERLY_END_DISPLAY:-}" ]; then
  exec env ZELVO_ORDERLY_END_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x400x24" bash "$0" "$@"
fi
cd "$1"
zelvo_bin=$2
source_dir=$PWD
work=$(mktemp -d)
. scripts/sim-lib.sh
panel=""
silent=""
slow=""
finish() {
  [ -z "$panel" ] || kill "$panel" 2>/dev/null || true
  [ -z "$silent" ] || kill "$silent" 2>/dev/null || true
  [ -z "$slow" ] || kill "$slow" 2>/dev/null || true
  [ -z "${closer_PID:-}" ] || kill "$closer_PID" 2>/dev/null || true
  stop_simulator
}
trap finish EXIT
start_simulator --time-scale 4

good_settings='{"set_time": "30", "set_speed": "800", "set_acc": "03", "set_temp": "25"}'
written_settings=$'{\n    "set_acc": "03",\n    "set_speed": "800",\n    "set_temp": "25.0",\n    "set_time": "30"\n}'
bad_settings='{"set_time": "letters", "set_speed": "800", "set_acc": "03", "set_temp": "25"}'
failures=0

fail() {
  echo "FAILED: $row: $*" >&2
  failures=$((failures + 1))
}

# Prints the first line of file $1 once a program has written it (its pseudo-terminal's name),
# waiting at most 30 s.
first_line_of() {
  for _ in $(seq 300); do
    [ -s "$1" ] && break
    sleep 0.1
  done
  head -n 1 "$1"
}

# A pseudo-terminal on which no instrument answers: connecting waits for replies that never come.
start_silent_port() {
  python3 -c 'import os, pty, time
m, s = pty.openpty()
print(os.ttyname(s), flush=True)
time.sleep(600)' >"$work/silent.out" &
  silent=$!
  silent_pty=$(first_line_of "$work/silent.out")
}

# A second simulated instrument that is shaking when the panel connects and, running fifty times
# slower than real time, takes minutes to come to rest: connecting waits for its stop.
start_slow_instrument() {
  "$zelvo_bin/zelvo_sim" --start-shaking 3000 --time-scale 0.02 </dev/null >"$work/slow.out" &
  slow=$!
  slow_pty=$(first_line_of "$work/slow.out")
}

# Starts the panel in folder $1 with the remaining arguments; the settings file is $work/cfg.
start_panel() {
  local folder=$1
  shift
  (cd "$folder" && exec "$zelvo_bin/VaronControl" "$@" -c "$work/cfg") 2>"$work/stderr" &
  panel=$!
}

# Prints the id of the first window named $1 once it exists; fails after 30 s or when the
# program ends first.
window_named() {
  for _ in $(seq 3000); do
    kill -0 "$panel" 2>/dev/null || return 1
    local id
    id=$(xdotool search --name "$1" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ]; then
      echo "$id"
      return 0
    fi
    sleep 0.01
  done
  return 1
}

# Waits for the program's end (at most 10 s, then it counts as hung) and checks its status and
# that the children it had before the close are gone. Sets $elapsed (ms since $closed_at).
expect_end() {
  local want=$1 children=$2 status=0 waited=0
  while kill -0 "$panel" 2>/dev/null && [ "$waited" -lt 1000 ]; do
    sleep 0.01
    waited=$((waited + 1))
  done
  if kill -0 "$panel" 2>/dev/null; then
    fail "still running 10 s after the close"
    kill "$panel" 2>/dev/null || true
  fi
  wait "$panel" || status=$?
  elapsed=$((($(date +%s%N) - closed_at) / 1000000))
  panel=""
  [ "$status" -eq "$want" ] || fail "status $status, expected $want; stderr: $(cat "$work/stderr")"
  for child in $children; do
    if kill -0 "$child" 2>/dev/null; then fail "child $child outlived the program"; fi
  done
}

# The close requests go through one wm-close started in advance, so that a request leaves at
# the moment it is asked for rather than after an interpreter has started.
coproc closer { scripts/wm-close; }

# Sends the close request to window $1 and notes the moment it was sent.
close_window() {
  children=$(pgrep -P "$panel" || true)
  echo "$1" >&"${closer[1]}"
  read -r _ <&"${closer[0]}"
  closed_at=$(date +%s%N)
}

# The settings file after the end: "kept" (as written before the start), "written" (the
# panel's own form) or "either".
expect_settings() {
  local before=$1 want=$2 now
  now=$(cat "$work/cfg")
  case "$want" in
    kept) [ "$now" == "$before" ] || fail "settings file changed: $now" ;;
    written) [ "$now" == "$written_settings" ] || fail "settings file not written: $now" ;;
    either)
      [ "$now" == "$before" ] || [ "$now" == "$written_settings" ] ||
        fail "settings file neither kept nor written: $now"
      ;;
  esac
}

# Row: close the main window $2 seconds after it appears, against port $3, with settings $4;
# the settings file ends $5.
close_row() {
  row=$1
  local delay=$2 port=$3 settings=$4 want=$5
  printf '%s' "$settings" >"$work/cfg"
  start_panel "$source_dir" -p "$port"
  local id
  id=$(window_named "^Varon Control 0.8$") || { fail "no window"; return; }
  sleep "$delay"
  close_window "$id"
  expect_end 0 "$children"
  expect_settings "$settings" "$want"
  echo "$row: ended $elapsed ms after the close request"
}

# Row: close the main window while the "Error" dialog of the start is open.
dialog_row() {
  row=$1
  local folder=$2 port=$3
  printf '%s' "$good_settings" >"$work/cfg"
  start_panel "$folder" -p "$port"
  window_named "^Error$" >/dev/null || { fail "no error dialog; stderr: $(cat "$work/stderr")"; return; }
  close_window "$(window_named "^Varon Control 0.8$")"
  expect_end 0 "$children"
  expect_settings "$good_settings" kept
  echo "$row: ended $elapsed ms after the close request"
}

# Row: a start that cannot go on ends with status $2 and one line on standard error matching $3.
failure_row() {
  row=$1
  local want=$2 pattern=$3
  shift 3
  printf '%s' "$good_settings" >"$work/cfg"
  closed_at=$(date +%s%N)
  "$@" 2>"$work/stderr" &
  panel=$!
  expect_end "$want" ""
  [ "$(wc -l <"$work/stderr")" -eq 1 ] || fail "expected one line on stderr: $(cat "$work/stderr")"
  grep -qE "$pattern" "$work/stderr" || fail "stderr: $(cat "$work/stderr")"
  expect_settings "$good_settings" kept
}

start_silent_port
start_slow_instrument
no_images=$work/no-images
mkdir "$no_images"
bad_picture=$work/bad-picture
mkdir "$bad_picture"
cp -r images "$bad_picture/images"
printf 'not a png' >"$bad_picture/images/but_count_down.png"
missing_picture=$work/missing-picture
mkdir "$missing_picture"
cp -r images "$missing_picture/images"
rm "$missing_picture/images/but_reset.png"

close_row "close right after the window appears" 0 "$pty" "$good_settings" either
close_row "close during the settings warning of the splash" 0.5 "$pty" "$bad_settings" kept
close_row "close while connecting to a silent port" 0.5 "$silent_pty" "$good_settings" kept
close_row "close while connecting waits for a shaking instrument to stop" 1 "$slow_pty" \
  "$good_settings" kept
for delay in 0.1 0.2 0.4 0.8; do
  close_row "close ${delay} s into the start" "$delay" "$pty" "$good_settings" either
done
row="close once the panel is up"
printf '%s' "$good_settings" >"$work/cfg"
start_panel "$source_dir" -p "$pty"
if wait_for_panel "$panel"; then
  close_window "$(window_named "^Varon Control 0.8$")"
  expect_end 0 "$children"
  expect_settings "$good_settings" written
  echo "$row: ended $elapsed ms after the close request"
else
  fail "the panel did not start"
fi

dialog_row "close while the connection-error dialog is open" "$source_dir" /dev/null
dialog_row "close while the missing-pictures dialog is open" "$no_images" "$pty"

failure_row "no X display" 1 "^VaronControl: .*display" \
  env DISPLAY=:54321 "$zelvo_bin/VaronControl" -p "$pty" -c "$work/cfg"
failure_row "a picture that is not a PNG" 1 "^VaronControl: " \
  bash -c 'cd "$1" && exec "$2/VaronControl" -p "$3" -c "$4"' _ "$bad_picture" "$zelvo_bin" \
  "$pty" "$work/cfg"

# The pictures are read while the instrument is searched, but a missing one is still reported
# once the instrument is connected, on standard output, with status 0.
row="a missing picture"
printf '%s' "$good_settings" >"$work/cfg"
closed_at=$(date +%s%N)
(cd "$missing_picture" && exec "$zelvo_bin/VaronControl" -p "$pty" -c "$work/cfg") \
  >"$work/stdout" 2>"$work/stderr" &
panel=$!
expect_end 0 ""
grep -qx "Image: .*/but_reset.png not found. Exit program." "$work/stdout" ||
  fail "stdout: $(cat "$work/stdout")"
expect_settings "$good_settings" kept

[ "$failures" -eq 0 ] || exit 1
echo "orderly end test passed"
