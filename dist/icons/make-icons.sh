#!/bin/sh
# Draws the application icon of Flash Loader with ImageMagick, from the maker's splash picture
# (app/artwork/jqz.bmp): its blue gradient (a text-free strip of the picture, stretched), its
# light circle, its gold bar and its font, on a rounded square.
#   flash-loader-48.png, flash-loader-128.png, flash-loader-256.png   (hicolor sizes)
# Run it in this folder after changing the artwork; commit the pictures.
set -eu
cd "$(dirname "$0")"
convert=/usr/bin/convert
[ -x "$convert" ] || convert=convert

$convert ../../app/artwork/jqz.bmp -crop 40x400+0+0 +repage -resize '256x256!' \
    -fill '#ffffff22' -draw 'circle 222,26 300,26' \
    -fill '#f2b134' -draw 'rectangle 40,170 216,180' \
    -font DejaVu-Sans-Bold -pointsize 120 -fill white -gravity center -annotate +0-30 'FL' \
    \( -size 256x256 xc:none -fill white -draw 'roundrectangle 8,8 247,247 40,40' \) \
    -alpha off -compose CopyOpacity -composite -depth 8 -strip PNG32:flash-loader-256.png
for size in 48 128; do
    $convert flash-loader-256.png -filter Lanczos -resize ${size}x${size} -depth 8 -strip \
        PNG32:flash-loader-$size.png
done
