# Shared by scripts that need a simulated instrument: start_simulator starts build/bin/zelvo_sim
# on a pseudo-terminal and sets $pty; stop_simulator stops it and removes the scratch folder.
# Source from the repository root after the build; requires $work (a scratch folder). The
# programs are taken from $zelvo_bin (default build/bin).
sim_pid=""
zelvo_bin=${zelvo_bin:-build/bin}

start_simulator() {
  mkfifo "$work/control"
  "$zelvo_bin/zelvo_sim" --link "$work/zelvo0" "$@" <"$work/control" >"$work/sim.out" &
  sim_pid=$!
  exec 4>"$work/control"  # control requests for the simulator, one per line
  for _ in $(seq 50); do
    [ -s "$work/sim.out" ] && break
    sleep 0.1
  done
  pty=$(head -n 1 "$work/sim.out")
  [ -n "$pty" ] || { echo "the simulator did not start" >&2; exit 1; }
  echo "simulated instrument on $pty (link $work/zelvo0)"
}

stop_simulator() {
  exec 4>&- 2>/dev/null || true
  if [ -n "$sim_pid" ]; then
    kill -TERM "$sim_pid" 2>/dev/null || true
    wait "$sim_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}

# Prints the simulator's transcript: every command line it received so far, one per line.
sim_transcript() {
  local before
  before=$(stat -c %s "$work/sim.out")
  echo transcript >&4
  sleep 0.3
  tail -c +$((before + 1)) "$work/sim.out"
}

# Waits until the panel's window shows more than the splash (its widgets exist); prints nothing.
# Usage: wait_for_panel <pid>. Fails after 60 s or when the process ends.
wait_for_panel() {
  for _ in $(seq 6000); do
    kill -0 "$1" 2>/dev/null || return 1
    id=$(xdotool search --name "^Varon Control 0.8$" 2>/dev/null | head -n 1 || true)
    if [ -n "$id" ] && [ "$(xwininfo -tree -id "$id" 2>/dev/null | grep -c ' 0x')" -gt 30 ]; then
      return 0
    fi
    sleep 0.01
  done
  return 1
}
