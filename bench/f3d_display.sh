# Sourced by the scripts that run F3D beside our programs. Debian's F3D draws off screen through an X
# server: without DISPLAY, UseDisplay starts one Xvfb server for the whole run (so its start is not
# counted in F3D's times) and has it stopped, and the script's work folder ($1) removed, at exit.
UseDisplay() {
  local work=$1
  [ -n "${DISPLAY:-}" ] && return 0
  command -v Xvfb >/dev/null || { echo "F3D needs an X server: apt-get install xvfb" >&2; exit 1; }
  local display=:$((90 + RANDOM % 100))
  Xvfb "$display" -screen 0 1280x720x24 -nolisten tcp >/dev/null 2>&1 &
  xvfb=$!
  trap 'kill $xvfb 2>/dev/null; rm -rf "'"$work"'"' EXIT
  export DISPLAY=$display
  sleep 1
}
