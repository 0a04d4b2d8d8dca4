#!/usr/bin/env bash
# Closing the window while a recording is being captured ends the program at once and cleanly:
# exit status 0 within a second, no crash or abort message, nothing left in the save folder (no
# recording and no temporary .auscora-*.part file).
# Usage: close_during_job.sh BUILD_DIR   (the real program under Xvfb, simulated stethoscope)
set -euo pipefail
root=$(cd "$(dirname "$0")/../.." && pwd)
build=$(cd "$1" && pwd)
trap 'echo "failed: line $LINENO: $BASH_COMMAND" >&2' ERR
. "$root/scripts/lib/sim-session.sh"
start_simulated_stethoscope
start_virtual_display

# Every open input stream is one port of the audio clock, which has none of its own.
ports_idle=$(jack_lsp | wc -l)
wait_for_ports() {  # count, what is waited for
  for _ in $(seq 200); do
    [ "$(jack_lsp | wc -l)" -ge "$1" ] && return 0
    sleep 0.05
  done
  echo "$2 did not start (JACK ports: $(jack_lsp | tr '\n' ' '))"
  exit 1
}

# The save folder is the program's working directory, empty at start.
work="$sim_data/work"
mkdir "$work"
cd "$work"
start_program 2>"$sim_data/stderr.txt"
wait_for_ports $((ports_idle + 1)) "the live stream"
start_recording "Close Test" 4  # 60 seconds
wait_for_ports $((ports_idle + 2)) "the capture"

start=$(date +%s%N)
"$build/tests/app/close_window" "$wid"
status=0
for _ in $(seq 150); do
  kill -0 "$app_pid" 2>/dev/null && [ "$(awk '{print $3}' /proc/$app_pid/stat 2>/dev/null)" != Z ] || break
  sleep 0.01
done
wait "$app_pid" || status=$?
elapsed_ms=$(( ($(date +%s%N) - start) / 1000000 ))

fail=0
[ "$status" -eq 0 ] || { echo "exit status $status"; fail=1; }
[ "$elapsed_ms" -lt 1000 ] || { echo "took $elapsed_ms ms to end"; fail=1; }
# A crash shows in the exit status; these are the messages of the quieter failures.
if grep -E 'terminate called|QThread: Destroyed|Segmentation fault|Assertion .* failed|double free' "$sim_data/stderr.txt"; then
  fail=1
fi
[ $fail -eq 0 ] || { echo "--- the program's stderr:"; grep -v '^Expression' "$sim_data/stderr.txt" | tail -n 20; }
left=$(ls -A "$work")
[ -z "$left" ] || { echo "files left in the save folder:"; echo "$left"; fail=1; }
[ $fail -eq 0 ] && echo "ended $elapsed_ms ms after the close, exit status 0"
exit $fail
