#!/usr/bin/env bash
# Closing the window while a recording is being captured ends the program at once and cleanly:
# exit status 0 within a second, no crash or abort message, no file written.
# Usage: close_during_job.sh BUILD_DIR   (the real program under Xvfb, simulated stethoscope)
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
build=$(cd "$1" && pwd)
. "$root/scripts/lib/sim-session.sh"
start_simulated_stethoscope
start_virtual_display
cd "$sim_data"
start_program 2>"$sim_data/stderr.txt"
sleep 1.5
ports_before=$(jack_lsp | wc -l)
start_recording "Close Test" 4  # 60 seconds
sleep 2
# The capture's stream is one more client of the audio clock.
[ "$(jack_lsp | wc -l)" -gt "$ports_before" ] || { echo "no capture is running"; exit 1; }

start=$(date +%s%N)
"$build/tests/close_window" "$wid"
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
if ls "$sim_data"/*.wav 2>/dev/null; then echo "a file was written"; fail=1; fi
[ $fail -eq 0 ] && echo "ended $elapsed_ms ms after the close, exit status 0"
exit $fail
