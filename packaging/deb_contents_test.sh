#!/usr/bin/env bash
# Builds the Debian package with cpack and checks its file list, the link,
# the desktop entry and the control fields.
# Usage: deb_contents_test.sh <CPackConfig.cmake> <work folder> <program version>
set -euo pipefail
config=$1 work=$2 app_version=$3
# v0.0.44-beta is packaged as 0.0.44~beta, which sorts before 0.0.44.
version=${app_version#v}
version=${version/-/\~}
out=$(mktemp -d "$work/deb.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

cpack --config "$config" -B "$out" >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack"; }
deb=$(ls "$out"/*.deb)
arch=$(dpkg --print-architecture)
[ "$(basename "$deb")" = "tromvale_${version}_${arch}.deb" ] || fail "file name $(basename "$deb")"

list=$(dpkg-deb -c "$deb")
for f in ./usr/lib/tromvale/tromvale ./usr/lib/tromvale/update-shim ./usr/share/applications/tromvale.desktop \
         ./usr/share/icons/hicolor/512x512/apps/tromvale.png; do
  grep -qE "^-.* $f\$" <<<"$list" || fail "missing $f in: $list"
done
grep -qE '^-rwxr-xr-x .* ./usr/lib/tromvale/update-shim$' <<<"$list" || fail "update-shim is not executable"
grep -qE '^l.* ./usr/bin/tromvale -> ../lib/tromvale/tromvale$' <<<"$list" || fail "no /usr/bin/tromvale link: $list"

entry=$(dpkg-deb --fsys-tarfile "$deb" | tar -xOf - ./usr/share/applications/tromvale.desktop)
grep -qx 'Exec=/usr/bin/tromvale %u' <<<"$entry" || fail "Exec line: $entry"
grep -qx 'MimeType=x-scheme-handler/tromvale;' <<<"$entry" || fail "MimeType line: $entry"
grep -qx 'Icon=tromvale' <<<"$entry" || fail "Icon line: $entry"

field() { dpkg-deb -f "$deb" "$1"; }
[ "$(field Package)" = tromvale ] || fail "Package $(field Package)"
[ "$(field Version)" = "$version" ] || fail "Version $(field Version)"
[ "$(field Architecture)" = "$arch" ] || fail "Architecture $(field Architecture)"
depends=$(field Depends)
for lib in libc6 libgtk-3-0 libwebkit2gtk-4.1-0 libsecret-1-0 libcurl4 libpulse0 libsndfile1; do
  grep -qE "(^|, )$lib( |,|\$)" <<<"$depends" || fail "Depends lacks $lib: $depends"
done
echo "ok: $(basename "$deb"), Depends: $depends"
