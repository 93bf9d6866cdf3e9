#!/usr/bin/env bash
# Renders the skin artwork from its SVG sources in art/ into res/skin (the files the layouts name).
# The rendered PNGs are committed, so a build never needs this script; run it after changing art/.
#   bash scripts/render-art.sh              # scale 1 into res/skin
#   bash scripts/render-art.sh 2x           # the HiDPI art: scale 2 into res/skin as name@2x.png
#   bash scripts/render-art.sh 2 /tmp/art2x # scale 2 into another folder, under the 1x names
# The 2x art leaves out the splash ring's 21 frames and the scroll-bar bitmap (small, short-lived
# or plain pictures that the toolkit scales up), to keep the skin archive small.
# Needs rsvg-convert (librsvg2-bin), optipng and, for the scroll-bar bitmap, ImageMagick's convert.
set -euo pipefail
cd "$(dirname "$0")/.."
SCALE=${1:-1}
OUT=${2:-res/skin}
ART=art
SUFFIX=""
HIDPI=0
if [ "$SCALE" = "2x" ]; then
  SCALE=2
  SUFFIX="@2x"
  HIDPI=1
fi

render() {  # render <svg> <png without .png>
  mkdir -p "$(dirname "$2")"
  rsvg-convert --zoom="$SCALE" --format=png --output="$2$SUFFIX.png" "$1"
}

for name in bg_main logo logo_big btn_main btn_min btn_close btn_browse btn_hide combo combo_arrow checkbox bar \
            bg_message message_warn message_exclamation btn_yes btn_no button_close; do
  render "$ART/$name.svg" "$OUT/skin/$name"
done
for n in 1 2 3 4 5; do
  render "$ART/anima/$n.svg" "$OUT/skin/anima/$n"
done
render "$ART/waiting.svg" "$OUT/skin/waiting"
render "$ART/logo_running.svg" "$OUT/skin/logo_running"

if [ "$HIDPI" = 1 ]; then
  if command -v optipng > /dev/null; then
    find "$OUT/skin" -name '*@2x.png' -exec optipng -quiet -strip all {} +
  fi
  echo "render-art: rendered the 2x art into $OUT"
  exit 0
fi

# 21 splash frames: the ring's arc turns by 360/21 degrees per frame.
tmp=$(mktemp -d)
trap 'rm -rf "$tmp"' EXIT
for i in $(seq 0 20); do
  frame=$(printf 'bg%02d' "$i")
  sed "s/@ANGLE@/$(awk -v i="$i" 'BEGIN { printf "%.4f", i * 360 / 21 }')/" "$ART/gif/frame.svg" > "$tmp/$frame.svg"
  render "$tmp/$frame.svg" "$OUT/skin/gif/$frame"
done

# The scroll bars are a 24-bit bitmap whose magenta pixels the toolkit treats as transparent.
render "$ART/scrollbar.svg" "$tmp/scrollbar"
convert "$tmp/scrollbar.png" -background '#FF00FF' -alpha remove -type TrueColor "BMP3:$OUT/scrollbar.bmp"

# Keep the committed PNGs small and free of time stamps, so that re-rendering changes nothing.
if command -v optipng > /dev/null; then
  find "$OUT/skin" -name '*.png' -exec optipng -quiet -strip all {} +
fi
echo "render-art: rendered at scale $SCALE into $OUT"
