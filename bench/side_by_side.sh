#!/usr/bin/env bash
# Every model file of a folder drawn twice, side by side: through our file-to-PNG road
# (bench_model_to_png, the model viewer's stage: upright, framed, lit) on the left and through F3D on
# the right, so that a person sees at a glance where the pictures differ (upside down, black, white
# shapes, missing colours or faces). Writes one picture per file (<file>.png, the two views with
# their names) and all of them in one sheet (index.png) into the output folder. A file that one of
# the two cannot draw gets an empty half that says so.
#
# Needs F3D and ImageMagick (apt-get install f3d xvfb imagemagick; benchmark-only, not installed by
# tools/install-deps). Without DISPLAY one Xvfb server is started for F3D.
#
#   bash bench/side_by_side.sh MODEL_FOLDER [OUTPUT_FOLDER] [build-bench/bench/bench_model_to_png]
set -euo pipefail
folder=${1:?usage: side_by_side.sh MODEL_FOLDER [OUTPUT_FOLDER] [bench_model_to_png]}
out=${2:-side-by-side}
program=${3:-build-bench/bench/bench_model_to_png}
size=640,360
for tool in f3d montage convert; do
  command -v $tool >/dev/null || { echo "$tool is not installed (apt-get install f3d imagemagick)" >&2; exit 1; }
done
[ -x "$program" ] || { echo "no program at $program (build the bench_model_to_png target)" >&2; exit 1; }
mkdir -p "$out"
work=$(mktemp -d /tmp/qv-side-by-side-XXXXXX)
trap 'rm -rf "$work"' EXIT
. "$(dirname "$0")/f3d_display.sh"
UseDisplay "$work"

font=DejaVu-Sans
# A grey picture of the size saying why a half is empty.
placeholder() {
  convert -size "${size/,/x}" xc:'#404040' -font "$font" -pointsize 20 -fill white -gravity center \
    -annotate 0 "$2" "$1"
}

pairs=()
shopt -s nullglob nocaseglob
for model in "$folder"/*.{obj,stl,ply,gltf,glb,babylon,fbx,dae,x3d,obm}; do
  name=$(basename "$model")
  ours="$work/$name.ours.png" peer="$work/$name.f3d.png"
  if ! "$program" "$model" "$ours" >"$work/ours.log" 2>&1; then
    placeholder "$ours" "ours: $(tail -n 1 "$work/ours.log" | cut -c1-60)"
  fi
  convert "$ours" -resize "${size/,/x}!" "$ours"
  if ! f3d "$model" --output "$peer" --resolution "$size" >/dev/null 2>&1 || [ ! -s "$peer" ]; then
    placeholder "$peer" "F3D could not draw it"
  fi
  montage -font "$font" -pointsize 16 -label 'ours' "$ours" -label 'F3D' "$peer" -tile 2x1 -geometry +4+4 \
    -title "$name" "$out/$name.png"
  pairs+=("$out/$name.png")
  echo "$out/$name.png"
done
[ ${#pairs[@]} -gt 0 ] || { echo "no model files (obj, stl, ply, gltf, glb, babylon, fbx, dae, x3d, obm) in $folder" >&2; exit 1; }
montage -font "$font" "${pairs[@]}" -tile 2x -geometry +2+2 "$out/index.png"
echo "$out/index.png"
