#!/usr/bin/env bash
# Explorer's "Convert to JPG" and "Open with" entries (file_manager_verbs.nsh)
# under Wine: a small installer made with them is run silently for the
# current user in a Wine prefix of its own; each key must then hold the
# command that starts the installed program with the selected item, and
# after the silent uninstall none may be left.
#   check_file_manager_verbs.sh
# Exits 77 (skipped) without makensis or wine.
set -euo pipefail

here=$(cd "$(dirname "$0")" && pwd)
missing=()
for command in makensis wine wineboot wineserver; do
    command -v "$command" >/dev/null || missing+=("$command")
done
[ ${#missing[@]} -eq 0 ] || { echo "SKIP: not installed here: ${missing[*]}"; exit 77; }

work=$(mktemp -d)
export WINEPREFIX=$work/wine WINEDEBUG=-all WINEDLLOVERRIDES="winedbg.exe=d;mscoree=d;mshtml=d"
cleanup() {
    wineserver -k 2>/dev/null || true
    rm -rf "$work"
}
trap cleanup EXIT
failures=0
fail() {
    echo "FAIL: $*" >&2
    failures=$((failures + 1))
}

cat >"$work/verbs.nsi" <<NSI
Unicode true
Target amd64-unicode
RequestExecutionLevel user
!include "$here/file_manager_verbs.nsh"
OutFile "$work/setup.exe"
InstallDir "\$LOCALAPPDATA\HEIC to JPG Converter"
Section "Install"
  SetShellVarContext current
  SetOutPath "\$INSTDIR"
  !insertmacro FILE_MANAGER_VERBS_INSTALL "\$INSTDIR\bin\heic-to-jpg.exe"
  WriteUninstaller "\$INSTDIR\Uninstall.exe"
SectionEnd
Section "Uninstall"
  SetShellVarContext current
  !insertmacro FILE_MANAGER_VERBS_UNINSTALL
  Delete "\$INSTDIR\Uninstall.exe"
  RMDir "\$INSTDIR"
SectionEnd
NSI
makensis -V2 "$work/verbs.nsi" >"$work/makensis.log" 2>&1 || { cat "$work/makensis.log" >&2; exit 1; }

wineboot --init >/dev/null 2>&1
wineserver --wait
wine "$work/setup.exe" /S
wineserver --wait

# A value of a key as `reg query` prints it: value KEY [NAME] (default value without NAME).
value() {
    local query=(/ve)
    [ $# -gt 1 ] && query=(/v "$2")
    wine reg query "$1" "${query[@]}" 2>/dev/null | tr -d '\r' | sed -n 's/^ *[^ ].*REG_SZ *//p'
}
classes='HKCU\Software\Classes'
install_dir=$(wine cmd /c 'echo %LOCALAPPDATA%' 2>/dev/null | tr -d '\r')'\HEIC to JPG Converter'
exe="$install_dir\\bin\\heic-to-jpg.exe"
for class in 'SystemFileAssociations\.heic' 'SystemFileAssociations\.heif' 'Directory'; do
    verb="$classes\\$class\\shell\\HeicToJpg.ConvertToJpg"
    [ "$(value "$verb" MUIVerb)" = "Convert to JPG" ] || fail "$verb has no \"Convert to JPG\""
    [ "$(value "$verb" MultiSelectModel)" = Player ] || fail "$verb is not for a selection of many"
    [ "$(value "$verb\\command")" = "\"$exe\" --convert \"%1\"" ] ||
        fail "$verb runs '$(value "$verb\\command")', not the installed program on the item"
done
[ "$(value "$classes\\Applications\\heic-to-jpg.exe\\shell\\open\\command")" = "\"$exe\" \"%1\"" ] ||
    fail "\"Open with\" does not start the installed program"
for type in .heic .heif; do
    wine reg query "$classes\\Applications\\heic-to-jpg.exe\\SupportedTypes" /v "$type" >/dev/null 2>&1 ||
        fail "the program does not say it opens $type"
    wine reg query "$classes\\$type\\OpenWithProgids" /v HeicToJpg.Photo >/dev/null 2>&1 ||
        fail "$type does not offer HeicToJpg.Photo in \"Open with\""
done
[ "$(value "$classes\\HeicToJpg.Photo\\shell\\open\\command")" = "\"$exe\" \"%1\"" ] ||
    fail "HeicToJpg.Photo does not open with the installed program"

# _?= runs the uninstaller where it is and waits for it.
wine "$install_dir\\Uninstall.exe" /S "_?=$install_dir"
wineserver --wait
for key in 'SystemFileAssociations\.heic' 'SystemFileAssociations\.heif' 'Directory\shell\HeicToJpg.ConvertToJpg' \
    'Applications\heic-to-jpg.exe' 'HeicToJpg.Photo' '.heic' '.heif'; do
    wine reg query "$classes\\$key" >/dev/null 2>&1 && fail "$classes\\$key is still there after the uninstall"
done

[ "$failures" -eq 0 ] || exit 1
echo "Explorer's entries are in place after the install, with the program's commands, and gone after the uninstall."
