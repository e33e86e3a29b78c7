#!/bin/sh
# Draws the two splash pictures of Flash Loader with ImageMagick:
#   jqz.bmp  the maker's picture, 600 x 400, uncompressed 24-bit bitmap
#   wqx.jpg  the second brand's picture, 800 x 700, three-component JPEG
# Run it in this folder after changing the artwork; commit both pictures.
set -eu
cd "$(dirname "$0")"

convert -size 600x400 gradient:'#1d4e89'-'#0b1f3a' \
    -fill '#ffffff22' -draw 'circle 520,60 700,60' \
    -fill '#f2b134' -draw 'rectangle 60,212 540,216' \
    -font DejaVu-Sans-Bold -pointsize 58 -fill white \
    -gravity center -annotate +0-40 'Flash Loader' \
    -font DejaVu-Sans -pointsize 30 -fill '#dce6f2' \
    -annotate +0+60 'Quorvane Inc.' \
    -type TrueColor -compress None BMP3:jqz.bmp

convert -size 800x700 gradient:'#0f5c4d'-'#06231f' \
    -fill '#ffffff18' -draw 'circle 120,600 120,330' \
    -font DejaVu-Sans-Bold -pointsize 180 -fill white \
    -gravity center -annotate +0-90 'WQX' \
    -fill '#7fd1b9' -draw 'rectangle 200,388 600,392' \
    -font DejaVu-Sans -pointsize 54 -fill '#e6f4ef' \
    -annotate +0+110 'Flash Loader' \
    -strip -colorspace sRGB -type TrueColor -sampling-factor 2x2 -quality 85 wqx.jpg
