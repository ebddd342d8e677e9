# Sourced by the scripts that run the viewer without a display of their own.
#
# start_virtual_display SCREEN LOG: starts Xvfb with SCREEN (WIDTHxHEIGHTxDEPTH) on a display number it picks
# itself (-displayfd), so runs side by side never take the same one; its output goes to LOG. Sets DISPLAY and
# xvfb_pid, and returns once the display answers (1 when Xvfb did not start).
start_virtual_display() {
  local screen=$1 log=$2 display_file
  display_file=$(mktemp)
  Xvfb -displayfd 3 -screen 0 "$screen" -nolisten tcp 3>"$display_file" >"$log" 2>&1 &
  xvfb_pid=$!
  for _ in $(seq 100); do [ -s "$display_file" ] && break; sleep 0.1; done
  if [ ! -s "$display_file" ]; then
    rm -f "$display_file"
    echo "Xvfb did not start:"
    cat "$log"
    return 1
  fi
  export DISPLAY=:$(head -1 "$display_file")
  rm -f "$display_file"
  for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && break; sleep 0.1; done
}
