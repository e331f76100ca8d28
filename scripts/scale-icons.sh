#!/usr/bin/env bash
# Scales the program's icon artwork (packaging/icons, 512 by 512) to the
# sizes the program shows, into app/resources, which the program embeds: the
# window's icon list and the tray's small icons. The package installs those
# and the artwork itself into the desktop's icon theme, with one size more
# that only the theme has, 256 pixels, beside the artwork. Run it after the
# artwork changes, and commit what it writes; nothing scales at build or run
# time.
# Needs ImageMagick (convert).
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)
art=$root/packaging/icons
out=$root/app/resources
scale() {  # <source> <size> <target>
  # No timestamps or other chunks that change from run to run.
  convert "$1" -filter Lanczos -resize "$2x$2" -strip -define png:exclude-chunks=date,time "PNG32:$3"
}
for size in 16 32 48 64 128; do
  scale "$art/icon.png" "$size" "$out/icon-$size.png"
done
scale "$art/icon.png" 256 "$art/icon-256.png"
# The tray shows the 64-pixel icon (panels draw 16 to 32 pixels, twice that
# on high-density screens), in a dark theme the dark one.
scale "$art/icon-dark.png" 64 "$out/icon-dark-64.png"
