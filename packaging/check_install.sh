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
# - desktop-file-validate and appstreamcli accept both files;
# - the menu entry offers the program for HEIC/HEIF photos and folders, with
#   its "Convert to JPG" action; Dolphin's service menu and Nemo's action
#   hold the keys those file managers need, for the same types, and start
#   the installed program; the Nautilus script hands on its arguments
#   untouched, and README's Thunar set-up leaves a well-formed uca.xml.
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
    "share/kio/servicemenus/heic-to-jpg-convert.desktop"
    "share/nemo/actions/heic-to-jpg-convert.nemo_action"
    "share/heic-to-jpg/nautilus/Convert to JPG"
    "share/heic-to-jpg/thunar/thunar-actions.xml"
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

# A key of one group of a desktop-style file: key FILE GROUP KEY.
key() {
    awk -v group="[$2]" -v key="$3" '
        /^\[/ { inside = ($0 == group); next }
        inside && index($0, key "=") == 1 { print substr($0, length(key) + 2) }' "$1"
}
entry() { key "$desktop" "Desktop Entry" "$1"; }
# The menu entry starts the program by name from PATH, with the selected
# photos and folders, and shows the themed icon.
[ "$(entry Exec)" = "heic-to-jpg %F" ] || fail "Exec is '$(entry Exec)', not the installed program with the paths"
[ "$(entry Icon)" = "$id" ] || fail "Icon is '$(entry Icon)', not the installed icon $id"
[ "$(entry Name)" = "HEIC to JPG Converter" ] || fail "Name is '$(entry Name)'"
# "Open With" for the photos and folders, and the action that converts at once.
types="image/heif;image/heic;image/heic-sequence;image/heif-sequence;inode/directory;"
[ "$(entry MimeType)" = "$types" ] || fail "MimeType is '$(entry MimeType)'"
[ "$(entry Actions)" = "convert;" ] || fail "Actions is '$(entry Actions)'"
[ "$(key "$desktop" "Desktop Action convert" Name)" = "Convert to JPG" ] || fail "no \"Convert to JPG\" action"
[ "$(key "$desktop" "Desktop Action convert" Exec)" = "heic-to-jpg --convert %F" ] ||
    fail "the action's Exec is '$(key "$desktop" "Desktop Action convert" Exec)'"

# Dolphin's service menu: KDE runs one only when it is executable, of type
# Service, and shows it for its MimeType; each action needs a Name and an Exec.
menu=$share/kio/servicemenus/heic-to-jpg-convert.desktop
if [ -f "$menu" ]; then
    [ -x "$menu" ] || fail "the service menu is not executable"
    menu_entry() { key "$menu" "Desktop Entry" "$1"; }
    [ "$(menu_entry Type)" = Service ] || fail "the service menu's Type is '$(menu_entry Type)'"
    [ "$(menu_entry MimeType)" = "$types" ] || fail "the service menu's MimeType is '$(menu_entry MimeType)'"
    [ "$(menu_entry X-KDE-ServiceTypes)" = KonqPopupMenu/Plugin ] ||
        fail "the service menu is no KonqPopupMenu/Plugin (KDE Frameworks 5 needs it)"
    actions=$(menu_entry Actions)
    [ -n "$actions" ] || fail "the service menu has no Actions"
    IFS=';' read -r -a action_ids <<<"$actions"
    for action in "${action_ids[@]}"; do
        [ -n "$(key "$menu" "Desktop Action $action" Name)" ] || fail "service menu action $action has no Name"
        [ "$(key "$menu" "Desktop Action $action" Exec)" = "heic-to-jpg --convert %F" ] ||
            fail "service menu action $action runs '$(key "$menu" "Desktop Action $action" Exec)'"
    done
    [ "$(key "$menu" "Desktop Action convertToJpg" Name)" = "Convert to JPG" ] ||
        fail "the service menu has no \"Convert to JPG\""
fi

# Nemo's action: Name, Exec and Selection are required, and Mimetypes (or
# Extensions); the paths go quoted, for names with blanks.
nemo=$share/nemo/actions/heic-to-jpg-convert.nemo_action
if [ -f "$nemo" ]; then
    nemo_key() { key "$nemo" "Nemo Action" "$1"; }
    [ "$(nemo_key Name)" = "Convert to JPG" ] || fail "the Nemo action's Name is '$(nemo_key Name)'"
    [ "$(nemo_key Exec)" = "heic-to-jpg --convert %F" ] || fail "the Nemo action runs '$(nemo_key Exec)'"
    [ "$(nemo_key Selection)" = notnone ] || fail "the Nemo action's Selection is '$(nemo_key Selection)'"
    [ "$(nemo_key Mimetypes)" = "$types" ] || fail "the Nemo action's Mimetypes is '$(nemo_key Mimetypes)'"
    [ "$(nemo_key Quote)" = double ] || fail "the Nemo action does not quote the paths"
    [ "$(nemo_key Dependencies)" = "heic-to-jpg;" ] || fail "the Nemo action does not depend on heic-to-jpg"
fi

# Every command above names the program the package installs.
[ -x "$prefix/bin/heic-to-jpg" ] || fail "no installed heic-to-jpg for the menus' commands"

# The Nautilus script hands the selection on as it got it, blanks and all,
# to "Convert to JPG".
script="$share/heic-to-jpg/nautilus/Convert to JPG"
if [ -f "$script" ]; then
    [ -x "$script" ] || fail "the Nautilus script is not executable"
    mkdir "$prefix/fake-bin"
    printf '#!/bin/sh\nprintf "%%s\\n" "$@"\n' >"$prefix/fake-bin/heic-to-jpg"
    chmod +x "$prefix/fake-bin/heic-to-jpg"
    handed=$(PATH="$prefix/fake-bin:$PATH" "$script" "/photos/a b.heic" "/photos/c.HEIC")
    rm -r "$prefix/fake-bin"
    [ "$handed" = $'--convert\n/photos/a b.heic\n/photos/c.HEIC' ] ||
        fail "the Nautilus script hands on: $handed"
fi

# README's one-line Thunar set-up, on the uca.xml Thunar writes at its first
# start: two actions (photos, folders) that run "Convert to JPG".
thunar_actions=$share/heic-to-jpg/thunar/thunar-actions.xml
if [ -f "$thunar_actions" ]; then
    uca=$prefix/uca.xml
    printf '%s\n' '<?xml version="1.0" encoding="UTF-8"?>' '<actions>' \
        '<action><icon>utilities-terminal</icon><name>Open Terminal Here</name><unique-id>1</unique-id><command>exo-open --working-directory %f --launch TerminalEmulator</command><description></description><patterns>*</patterns><startup-notify/><directories/></action>' \
        '</actions>' >"$uca"
    sed -i "s|</actions>|$(cat "$thunar_actions")</actions>|" "$uca"
    if command -v xmllint >/dev/null; then
        xmllint --noout "$uca" || fail "the Thunar set-up leaves uca.xml malformed"
    fi
    [ "$(grep -o '<command>heic-to-jpg --convert %F</command>' "$uca" | wc -l)" -eq 2 ] ||
        fail "the Thunar set-up does not add the two actions"
    grep -q '<name>Open Terminal Here</name>' "$uca" || fail "the Thunar set-up lost the actions already there"
    rm "$uca"
fi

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
if ! command -v xmllint >/dev/null; then
    missing+=(xmllint)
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
