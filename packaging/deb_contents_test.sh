#!/usr/bin/env bash
# Builds the Debian package with cpack and checks its file list, the link,
# the desktop entry, the control fields, the documentation, the icon sizes,
# the installed size, and that every folder is 0755 when cpack runs under the
# umask 0002 that Debian gives a user with a private group.
# Usage: deb_contents_test.sh <CPackConfig.cmake> <work folder> <program version>
set -euo pipefail
config=$1 work=$2 app_version=$3
# v0.0.44-beta is packaged as 0.0.44~beta, which sorts before 0.0.44.
version=${app_version#v}
version=${version/-/\~}
out=$(mktemp -d "$work/deb.XXXXXX")
trap 'rm -rf "$out"' EXIT
fail() { echo "FAIL: $*" >&2; exit 1; }

# The run command builds only the programs, not what a full build may have
# left in the stage: the install step itself writes the desktop entry and the
# changelog it installs.
rm -f "$work/stage/tromvale.desktop" "$work/stage/changelog.Debian.gz"
(umask 0002 && cpack --config "$config" -B "$out") >"$out/cpack.log" 2>&1 || { cat "$out/cpack.log" >&2; fail "cpack"; }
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
# The folders' modes do not follow the packager's umask: no group may write
# to /usr/lib/tromvale, whose update shim pkexec runs as root.
grep -qE '^drwxr-xr-x .* ./usr/lib/tromvale/$' <<<"$list" || fail "no folder ./usr/lib/tromvale/ in: $list"
not_0755=$(grep -E '^d' <<<"$list" | grep -vE '^drwxr-xr-x ' || true)
[ -z "$not_0755" ] || fail "folders not 0755: $not_0755"
# Nor do the files': each is 0644, or 0755 for a program.
odd_files=$(grep -E '^-' <<<"$list" | grep -vE '^-(rw-r--r--|rwxr-xr-x) ' || true)
[ -z "$odd_files" ] || fail "files not 0644 or 0755: $odd_files"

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
# The documentation Debian's policy asks for: the copyright in the
# machine-readable format, the changelog compressed with gzip -9n.
tree=$out/tree
dpkg-deb -x "$deb" "$tree"
doc=$tree/usr/share/doc/tromvale
for f in copyright changelog.Debian.gz; do
  grep -qE "^-rw-r--r-- .* ./usr/share/doc/tromvale/$f\$" <<<"$list" || fail "missing doc file $f in: $list"
done
[ "$(head -1 "$doc/copyright")" = 'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/' ] ||
  fail "copyright format line: $(head -1 "$doc/copyright")"
for field_line in '^Files: \*$' '^Copyright: .+' '^License: .+'; do
  grep -qE "$field_line" "$doc/copyright" || fail "copyright lacks $field_line"
done
# gzip's header: flags (no file name), time stamp and the extra flag that
# says maximum compression.
[ "$(od -An -tx1 -j3 -N6 "$doc/changelog.Debian.gz" | tr -d ' \n')" = 000000000002 ] ||
  fail "changelog.Debian.gz is not gzip -9n: $(od -An -tx1 -N10 "$doc/changelog.Debian.gz")"
zcat "$doc/changelog.Debian.gz" >"$out/changelog"
[ "$(dpkg-parsechangelog -l "$out/changelog" -S Version)" = "$version" ] || fail "changelog: $(cat "$out/changelog")"

# The icon at the theme's usual sizes, each drawn at its size.
png_side() {  # <file> <offset of the width or height in the header>
  local b
  read -ra b <<<"$(od -An -tu1 -j"$2" -N4 "$1")"
  echo $(((b[0] << 24) | (b[1] << 16) | (b[2] << 8) | b[3]))
}
for size in 16 32 48 64 128 256 512; do
  icon=$tree/usr/share/icons/hicolor/${size}x${size}/apps/tromvale.png
  [ -f "$icon" ] || fail "no ${size}x${size} icon in: $list"
  [ "$(png_side "$icon" 16)x$(png_side "$icon" 20)" = "${size}x${size}" ] ||
    fail "the ${size}x${size} icon is $(png_side "$icon" 16)x$(png_side "$icon" 20)"
done

# Installed-Size: the files' own sizes in KiB, rounded up each, plus at most
# one KiB for each directory and link; the link to the program counts as a
# link, not as a second program.
installed=$(field Installed-Size)
read -r files_kib entries < <(awk '{ n++ } /^-/ { kib += int(($3 + 1023) / 1024) } END { print kib, n }' <<<"$list")
[ "$installed" -ge "$files_kib" ] && [ "$installed" -le $((files_kib + entries)) ] ||
  fail "Installed-Size $installed KiB, the files take $files_kib KiB in $entries entries"

grep -qE "(^|, )pkexec( |,|\$)" <<<"$depends" || fail "Depends lacks pkexec: $depends"
[ -z "$(field Recommends)" ] || fail "Recommends: $(field Recommends)"

# The polkit action the update shim runs under as root: its prompt, and what
# it allows, which is the installed shim's step as root alone.
policy=./usr/share/polkit-1/actions/com.tromvale.desktop.install-update.policy
grep -qE "^-rw-r--r-- .* $policy\$" <<<"$list" || fail "missing $policy in: $list"
dpkg-deb --fsys-tarfile "$deb" | tar -xOf - "$policy" | python3 -c '
import sys, xml.etree.ElementTree as ET
action = ET.parse(sys.stdin).getroot().find("action")
print(action.get("id"))
print(action.findtext("message"))
print(action.find("defaults").findtext("allow_active"))
for a in action.findall("annotate"):
    print(a.get("key") + "=" + a.text)
' >"$out/policy.txt" || fail "the polkit action does not parse"
[ "$(cat "$out/policy.txt")" = "com.tromvale.desktop.install-update
Authentication is required to install the Tromvale update
auth_admin
org.freedesktop.policykit.exec.path=/usr/lib/tromvale/update-shim
org.freedesktop.policykit.exec.argv1=--install-as-root" ] || fail "polkit action: $(cat "$out/policy.txt")"
echo "ok: $(basename "$deb"), Depends: $depends"
