#!/usr/bin/env bash
# Installs the build into a folder of its own and checks the result as a
# desktop would see it:
#   check_install.sh CMAKE BUILD_DIR APP_ID VERSION "ICON_SIZES"
# - the program, the .desktop file, the metainfo and every icon are where the
#   desktops look for them (freedesktop.org), the command line and its manual
#   page beside them, and nothing else is installed;
# - the installed command line runs and knows its version, and man renders
#   its page without a warning;
# - the menu entry's Exec and Icon find the installed program and icons, and
#   each PNG is as large as its folder says;
# - the metainfo names the .desktop file and lists this version's release;
# - desktop-file-validate and appstreamcli accept both files.
# Exits 77 (skipped) after all other checks when a validator is not installed.
set -euo pipefail

cmake=$1 build=$2 id=$3 version=$4
read -r -a sizes <<<"$5"

prefix=$(mktemp -d)
trap 'rm -rf "$prefix"' EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

"$cmake" --install "$build" --prefix "$prefix" >/dev/null

share=$prefix/share
desktop=$share/applications/$id.desktop
metainfo=$share/metainfo/$id.metainfo.xml
expected=(
    "bin/heic-to-jpg"
    "bin/heic-to-jpg-cli"
    "libexec/heic-to-jpg/heic-to-jpg-decoder"
    "share/man/man1/heic-to-jpg-cli.1"
    "share/applications/$id.desktop"
    "share/metainfo/$id.metainfo.xml"
    "share/icons/hicolor/scalable/apps/$id.svg"
)
for size in "${sizes[@]}"; do
    expected+=("share/icons/hicolor/${size}x${size}/apps/$id.png")
done
installed=$(cd "$prefix" && find . -type f -o -type l | sed 's|^\./||' | LC_ALL=C sort)
wanted=$(printf '%s\n' "${expected[@]}" | LC_ALL=C sort)
if [ "$installed" != "$wanted" ]; then
    fail "installed files differ from the expected ones:"
    diff <(echo "$wanted") <(echo "$installed") >&2 || true
fi
[ -x "$prefix/bin/heic-to-jpg" ] || fail "bin/heic-to-jpg is not executable"
cli_version=$("$prefix/bin/heic-to-jpg-cli" --version 2>&1) || fail "the installed heic-to-jpg-cli --version failed"
[ "$cli_version" = "heic-to-jpg-cli $version" ] || fail "heic-to-jpg-cli --version says '$cli_version'"
manual=$share/man/man1/heic-to-jpg-cli.1
grep -q "@PROJECT_VERSION@" "$manual" && fail "the manual page was installed unconfigured"

# The menu entry starts the program by name from PATH and shows the themed icon.
entry() { sed -n "s/^$1=//p" "$desktop"; }
[ "$(entry Exec)" = heic-to-jpg ] || fail "Exec is '$(entry Exec)', not the installed program"
[ "$(entry Icon)" = "$id" ] || fail "Icon is '$(entry Icon)', not the installed icon $id"
[ "$(entry Name)" = "HEIC to JPG Converter" ] || fail "Name is '$(entry Name)'"

# A PNG's width and height are the big-endian numbers at bytes 16 and 20.
png_size() { od -An -tu1 -j16 -N8 "$1" | awk '{ printf "%dx%d", $3 * 256 + $4, $7 * 256 + $8 }'; }
for size in "${sizes[@]}"; do
    png=$share/icons/hicolor/${size}x${size}/apps/$id.png
    [ -f "$png" ] || continue
    [ "$(head -c 8 "$png" | od -An -tx1 | tr -d ' \n')" = 89504e470d0a1a0a ] || fail "$png is no PNG file"
    [ "$(png_size "$png")" = "${size}x${size}" ] || fail "$png is $(png_size "$png"), not ${size}x${size}"
done

grep -q "<launchable type=\"desktop-id\">$id.desktop</launchable>" "$metainfo" ||
    fail "the metainfo does not name $id.desktop as its launchable"
grep -q "<id>$id</id>" "$metainfo" || fail "the metainfo's id is not $id"
grep -q "<release version=\"$version\"" "$metainfo" ||
    fail "the metainfo lists no release $version: give it a dated section in CHANGELOG.md"

missing=()
if command -v man >/dev/null; then
    warnings=$(LC_ALL=C.UTF-8 MANWIDTH=80 man --warnings -l "$manual" 2>&1 >/dev/null)
    [ -z "$warnings" ] || fail "man warns about heic-to-jpg-cli.1: $warnings"
else
    missing+=(man)
fi
if command -v desktop-file-validate >/dev/null; then
    desktop-file-validate "$desktop" || fail "desktop-file-validate rejects $id.desktop"
else
    missing+=(desktop-file-validate)
fi
if command -v appstreamcli >/dev/null; then
    # AppStream 1.0 (Debian 13) warns that no homepage is given, and fails on
    # it; the program has none to name yet. 0.16 (Debian 12) does not know the
    # tag and refuses to override it.
    overrides=()
    [[ "$(appstreamcli --version)" =~ version:\ ([1-9]|0\.1[7-9]) ]] && overrides=(--override=url-homepage-missing=info)
    appstreamcli validate --no-net "${overrides[@]}" "$metainfo" || fail "appstreamcli rejects $id.metainfo.xml"
else
    missing+=(appstreamcli)
fi

if [ "$failures" -gt 0 ]; then
    exit 1
fi
if [ ${#missing[@]} -gt 0 ]; then
    echo "Not validated, not installed here: ${missing[*]} (scripts/install-deps installs them)"
    exit 77
fi
echo "Installed layout, menu entry, icons and metainfo are in order."
