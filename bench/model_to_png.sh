#!/usr/bin/env bash
# A model file to a 1280x720 PNG, timed as a whole process: the framework's road
# (bench_model_to_png: import into a package, build the model, draw one frame off screen on the model
# viewer's stage, write the PNG) beside F3D writing the same picture size from the same file,
# alternating, RUNS times each. Prints each run's wall seconds and, per model, the medians and their
# ratio. Without model files it generates and times the two models of the benchmark: a
# 1,000,000-triangle grid (PLY, positions only) and 100,000 triangles in 40 materials (OBJ with its
# material library).
#
# Both sides run with the same shader cache setting, Mesa's on-disk cache off (SHADER_CACHE=off,
# the default: every run compiles its shaders cold) or on (SHADER_CACHE=on: the warm-up run fills it
# for both).
#
# F3D is a benchmark-only dependency (apt-get install f3d xvfb); tools/install-deps does not install
# it. Debian's F3D draws off screen through an X server: without DISPLAY one Xvfb server is started
# for the whole run, so its start is not counted in F3D's times. Our program needs no display.
#
#   [SHADER_CACHE=off|on] bash bench/model_to_png.sh [build-bench/bench/bench_model_to_png] [RUNS] [MODEL FILE ...]
set -euo pipefail
program=${1:-build-bench/bench/bench_model_to_png}
runs=${2:-5}
shift $(($# < 2 ? $# : 2))
work=$(mktemp -d /tmp/qv-model-to-png-XXXXXX)
trap 'rm -rf "$work"' EXIT
case ${SHADER_CACHE:-off} in
  off) export MESA_SHADER_CACHE_DISABLE=true ;;
  on) export MESA_SHADER_CACHE_DISABLE=false ;;
  *) echo "SHADER_CACHE is off or on" >&2; exit 1 ;;
esac
models=("$@")
if [ ${#models[@]} -eq 0 ]; then
  "$program" --generate "$work/grid.ply"
  "$program" --generate-materials "$work/materials.obj"
  models=("$work/grid.ply" "$work/materials.obj")
fi
command -v f3d >/dev/null || { echo "f3d is not installed (apt-get install f3d)" >&2; exit 1; }
. "$(dirname "$0")/f3d_display.sh"
UseDisplay "$work"

seconds() { # wall seconds of one run of the command
  local start end
  start=$(date +%s.%N)
  "$@" >/dev/null 2>&1 || { echo "failed: $*" >&2; exit 1; }
  end=$(date +%s.%N)
  awk -v a="$start" -v b="$end" 'BEGIN { print b - a }'
}
median() { sort -g | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

summary=()
for model in "${models[@]}"; do
  name=$(basename "$model")
  ours=() peer=()
  seconds "$program" "$model" "$work/ours.png" >/dev/null # warm-up: file cache, shader compilers
  seconds f3d "$model" --output "$work/f3d.png" --resolution 1280,720 >/dev/null
  for ((i = 0; i < runs; i++)); do
    ours+=("$(seconds "$program" "$model" "$work/ours.png")")
    peer+=("$(seconds f3d "$model" --output "$work/f3d.png" --resolution 1280,720)")
    printf '%s run %d: ours %.3f s, f3d %.3f s\n' "$name" "$((i + 1))" "${ours[-1]}" "${peer[-1]}"
  done
  a=$(printf '%s\n' "${ours[@]}" | median)
  b=$(printf '%s\n' "${peer[@]}" | median)
  summary+=("$(printf '%s median: ours %.3f s, f3d %.3f s, ratio ours/f3d %.2f' "$name" "$a" "$b" \
    "$(awk -v a="$a" -v b="$b" 'BEGIN { print a / b }')")")
done
printf 'shader cache %s\n' "${SHADER_CACHE:-off}"
printf '%s\n' "${summary[@]}"
