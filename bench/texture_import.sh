#!/usr/bin/env bash
# A model with 16 textures of 2048 x 2048 imported into a new package, timed as a whole process
# beside ImageMagick's convert decoding and re-encoding the same 16 PNG files (one process each),
# alternating, RUNS times each, for both kinds of texture: noisy (gradients with 5 bits of noise) and
# smooth (gradients and soft waves). Prints each run's wall seconds and peak memory, then per kind
# the medians, their ratio (import / convert) and the package's size. THREADS, when given, is passed
# to the import (0: textures one after another; default: as the program runs).
#
# With REFERENCE=PROGRAM (another build's bench_texture_import, as the build before a change), that
# program's import is timed in convert's place, alternating with ours in the same run, and the ratio
# is ours / the reference's. WHERE=FOLDER puts the files there instead of /dev/shm (a folder on the
# disk, where the flushes cost what the disk charges).
#
#   bash bench/texture_import.sh [build-bench/bench/bench_texture_import] [RUNS] [THREADS]
set -euo pipefail
program=${1:-build-bench/bench/bench_texture_import}
runs=${2:-5}
threads=${3:-}
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert
command -v /usr/bin/time >/dev/null || { echo "/usr/bin/time is missing (apt-get install time)" >&2; exit 1; }
reference=${REFERENCE:-}
peer_name=convert
[ -n "$reference" ] && peer_name=reference
base=/tmp
[ -d /dev/shm ] && base=/dev/shm
base=${WHERE:-$base}
work=$(mktemp -d "$base/qv-texture-import-XXXXXX")
trap 'rm -rf "$work"' EXIT

median() { sort -n | awk '{ v[NR] = $1 } END { print (NR % 2) ? v[(NR + 1) / 2] : (v[NR / 2] + v[NR / 2 + 1]) / 2 }'; }

for kind in noisy smooth; do
  "$program" --generate "$work/$kind" "$kind"
  mkdir -p "$work/out"
  : >"$work/ours" && : >"$work/peer"
  for ((run = 1; run <= runs; ++run)); do
    /usr/bin/time -f "%e %M" -o "$work/t" "$program" --import "$work/$kind/quads.obj" "$work/package.zip" $threads >/dev/null
    read -r ours ours_kb <"$work/t"
    if [ -n "$reference" ]; then
      /usr/bin/time -f "%e %M" -o "$work/t" "$reference" --import "$work/$kind/quads.obj" "$work/package.zip" $threads >/dev/null
    else
      /usr/bin/time -f "%e %M" -o "$work/t" sh -c "for f in '$work/$kind'/t*.png; do '$convert' \"\$f\" '$work/out/'\"\$(basename \"\$f\")\"; done"
    fi
    read -r peer peer_kb <"$work/t"
    echo "$kind run $run: import ${ours} s (peak $((ours_kb / 1024)) MiB), ${peer_name} ${peer} s (peak $((peer_kb / 1024)) MiB)"
    echo "$ours" >>"$work/ours"
    echo "$peer" >>"$work/peer"
  done
  ours=$(median <"$work/ours")
  peer=$(median <"$work/peer")
  echo "$kind: import median ${ours} s, ${peer_name} median ${peer} s, ratio $(awk -v a="$ours" -v b="$peer" 'BEGIN { printf "%.2f", a / b }'), package $(stat -c %s "$work/package.zip") bytes"
  rm -rf "$work/$kind" "$work/out" "$work/package.zip"
done
