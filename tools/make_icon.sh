#!/usr/bin/env bash
# Draws the agent's icon (a white speech bubble with a "T" on a rounded blue square) and writes it, in seven
# sizes, to app/win/tova.ico. Needs ImageMagick 6 (Debian package imagemagick). The output is committed;
# run this again only to change the icon.
set -euo pipefail

root=$(cd "$(dirname "$0")/.." && pwd)
out=${1:-$root/app/win/tova.ico}
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

blue='#1F6FD6'
# Drawn once at 1024 x 1024; every size is scaled down from it. Shapes only, no font, so the result does not
# depend on the fonts installed.
convert -size 1024x1024 xc:none \
    -fill "$blue" -draw 'roundrectangle 32,32 991,991 200,200' \
    -fill white -draw 'roundrectangle 176,208 848,704 150,150' -draw 'polygon 300,640 280,880 520,690' \
    -fill "$blue" -draw 'rectangle 352,316 672,400' -draw 'rectangle 470,316 554,610' \
    "$work/master.png"

# No date chunks in the PNG-compressed 256 px image, so the same drawing gives the same bytes.
convert "$work/master.png" -define icon:auto-resize=256,64,48,32,24,20,16 \
    -depth 8 -define png:exclude-chunks=date,time -strip "$out"
identify "$out"
