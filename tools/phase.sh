# Sourced by the build and test scripts: phase NAME COMMAND... runs COMMAND and prints one line with
# its wall time, the processor time it and its children used (user + system) and the load average
# (one minute) as it started and ended, so that a slow run shows where the time went and whether the
# machine was busy meanwhile. When QV_PHASE_LOG names a file, the line is added to it too (.ci/run
# prints them all at its end). The status is the command's.
phase() {
  local name=$1 status=0 load_start load_end times wall user sys line
  shift
  read -r load_start _ </proc/loadavg
  times=$(mktemp)
  local TIMEFORMAT="%0R %0U %0S"
  { time "$@" 2>&3; } 3>&2 2>"$times" || status=$?
  read -r wall user sys <"$times"
  rm -f "$times"
  read -r load_end _ </proc/loadavg
  line=$(printf '== %-28s %5d s wall, CPU %5d s (%d user + %d system), load %s..%s' "$name:" "$wall" \
    $((user + sys)) "$user" "$sys" "$load_start" "$load_end")
  ((status == 0)) || line+=", FAILED ($status)"
  echo "$line"
  [[ -z ${QV_PHASE_LOG:-} ]] || echo "$line" >>"$QV_PHASE_LOG"
  return "$status"
}
