#!/usr/bin/env bash
# Scales the program's icon artwork (packaging/icons, 512 by 512) to the
# sizes the program shows, into app/resources, which the program embeds: the
# window's icon list and the tray's small icons (the 512-pixel artwork itself
# is only installed, for the desktop's launchers). Run it after the artwork
# changes, and commit what it writes; the program never scales at run time.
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
# The tray shows the 64-pixel icon (panels draw 16 to 32 pixels, twice that
# on high-density screens), in a dark theme the dark one.
scale "$art/icon-dark.png" 64 "$out/icon-dark-64.png"
