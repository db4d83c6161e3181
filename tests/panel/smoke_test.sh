#!/usr/bin/env bash
# The built program out of process: started against the simulator on the X display, a mouse click
# on the start area makes the instrument receive the start sequence, and the window manager's
# close request ends the program with status 0.
# Usage: smoke_test.sh <source dir> <bin dir> [--installed]
# With --installed, <bin dir> is the bin/ of an installed (or extracted) package: the panel starts
# through the launcher varoncontrol in a fresh per-user folder that holds no images/, so the
# pictures must come from the install prefix, and the settings file is that folder's.
set -euo pipefail
# Tests that run at the same time open windows of the same title on the shared display, so the
# program gets a display of its own.
if [ -z "${ZELVO_SMOKE_DISPLAY:-}" ]; then
  exec env ZELVO_SMOKE_DISPLAY=1 xvfb-run -a -s "-screen 0 1280x400x24" bash "$0" "$@"
fi
cd "$1"
zelvo_bin=$2
installed=${3:-}
work=$(mktemp -d)
. scripts/sim-lib.sh
panel=""
finish() {
  [ -z "$panel" ] || kill "$panel" 2>/dev/null || true
  stop_simulator
}
trap finish EXIT
start_simulator --time-scale 4
# Written compact; the panel writes it back indented, which the last check looks for.
settings='{"set_time":"30","set_speed":"800","set_acc":"03","set_temp":"25"}'
if [ "$installed" = --installed ]; then
  cfg=$work/data/varoncontrol/varoncontrol.cfg
  mkdir -p "$(dirname "$cfg")"
  echo "$settings" >"$cfg"
  XDG_DATA_HOME=$work/data "$zelvo_bin/varoncontrol" -p "$pty" &
else
  cfg=$work/smoke.cfg
  echo "$settings" >"$cfg"
  "$zelvo_bin/VaronControl" -p "$pty" -c "$cfg" &
fi
panel=$!
wait_for_panel "$panel" || { echo "the panel did not start" >&2; exit 1; }
id=$(xdotool search --name "^Varon Control 0.8$" | head -n 1)

# The start area is the left part of the window, below the device labels. A click that comes
# before the window is ready for the pointer is lost, so the click is repeated until the
# instrument receives the first command of the start sequence.
started=""
for _ in $(seq 10); do
  xdotool mousemove --window "$id" 60 90 click 1
  for _ in $(seq 20); do
    if sim_transcript | grep -q "setTempTarget"; then
      started=yes
      break 2
    fi
  done
done
[ -n "$started" ] || { echo "the click on the start area sent nothing" >&2; exit 1; }
for _ in $(seq 100); do
  sim_transcript | grep -q "shakeOnWithRuntime" && break
done
sent=$(sim_transcript | grep -oE "setTempTarget[-0-9]+|tempOn|setShakeTargetSpeed[0-9]+|setShakeAcceleration[0-9]+|shakeOnWithRuntime[0-9]+" | head -n 5 | tr '\n' ' ' || true)
expected="setTempTarget250 tempOn setShakeTargetSpeed0800 setShakeAcceleration03 shakeOnWithRuntime30 "
if [ "$sent" != "$expected" ]; then
  echo "the instrument received '$sent', expected '$expected'" >&2
  exit 1
fi
scripts/wm-close "$id"
status=0
wait "$panel" || status=$?
panel=""
if [ "$status" -ne 0 ]; then
  echo "the panel ended with status $status" >&2
  exit 1
fi
grep -q '"set_time": "30"' "$cfg" || { echo "settings not written" >&2; exit 1; }
echo "smoke test passed"
