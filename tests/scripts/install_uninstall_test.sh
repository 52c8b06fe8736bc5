#!/usr/bin/env bash
# The README's install and uninstall commands, run for real on a built tree:
# `cmake --install` into a prefix and, as a package builder does, into a
# staging folder (DESTDIR) puts the programs, the help page, the desktop
# entry and the icon where a Linux desktop finds them (the entry judged by
# desktop-file-validate where it is installed); the installed pxtool reaches
# its full driver; scripts/uninstall.sh, run from a copy of the checkout for
# a user whose home is a scratch folder, refuses while Quillet runs, then
# removes every installed file and every file of that user's Quillet, and
# names what it leaves. Commands that would change the machine (sudo,
# lpadmin, locale-gen) are stand-ins that record their arguments.
#
#   install_uninstall_test.sh SOURCE_DIR BUILD_DIR
set -uo pipefail
SRC=$(cd "$1" && pwd)
BUILD=$(cd "$2" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
case=""
fail() {
  echo "FAIL [$case]: $*"
  failures=$((failures + 1))
}
# The entry's key, as the desktop reads it.
entry() { sed -n "s/^$2=//p" "$1" | head -1; }

PROGRAMS="Quillet QuilletDownLoad pxtool pxtool-all"
# What an install holds below its prefix.
check_layout() {  # check_layout ROOT PREFIX_AS_RUN
  local root=$1 prefix=$2 p
  for p in $PROGRAMS; do
    [ -x "$root/bin/$p" ] || fail "bin/$p missing or not executable"
  done
  [ -f "$root/share/quillet/Quillet.htm" ] || fail "the help page is not in share/quillet"
  [ -f "$root/share/icons/hicolor/scalable/apps/quillet.svg" ] || fail "no scalable icon"
  [ -f "$root/share/icons/hicolor/48x48/apps/quillet.png" ] || fail "no 48x48 icon"
  local desktop="$root/share/applications/quillet.desktop"
  if [ ! -f "$desktop" ]; then
    fail "no desktop entry"
    return
  fi
  [ "$(entry "$desktop" Exec)" = "$prefix/bin/Quillet" ] || fail "Exec is '$(entry "$desktop" Exec)'"
  [ "$(entry "$desktop" Icon)" = quillet ] || fail "Icon is '$(entry "$desktop" Icon)'"
  if command -v desktop-file-validate >/dev/null 2>&1; then
    out=$(desktop-file-validate "$desktop" 2>&1) || fail "desktop-file-validate: $out"
    [ -z "$out" ] || fail "desktop-file-validate says: $out"
  else
    echo "note: desktop-file-validate missing (package desktop-file-utils): the entry is not judged"
  fi
}

# --- install into a prefix ------------------------------------------------
case="cmake --install --prefix"
PREFIX=$WORK/prefix
out=$(cmake --install "$BUILD" --prefix "$PREFIX" 2>&1) || fail "cmake --install failed: $out"
check_layout "$PREFIX" "$PREFIX"
# The front hands the commands it does not run itself to pxtool-all beside
# it: `pages` is one of those.
printf 'P4\n8 2\n\377\000' >"$WORK/page.pbm"
out=$("$PREFIX/bin/pxtool" pages "$WORK/page.pbm" 2>&1) || fail "the installed pxtool pages failed: $out"
[ -n "$out" ] || fail "the installed pxtool pages printed nothing"
cp "$BUILD/install_manifest.txt" "$WORK/manifest" || fail "cmake --install wrote no install_manifest.txt"

# --- install into a staging folder (DESTDIR) ------------------------------
case="DESTDIR"
STAGE=$WORK/stage
out=$(DESTDIR="$STAGE" cmake --install "$BUILD" --prefix /usr/local 2>&1) || fail "cmake --install failed: $out"
check_layout "$STAGE/usr/local" /usr/local
[ -z "$(find "$STAGE" -mindepth 1 -maxdepth 1 ! -name usr)" ] || fail "files outside the prefix: $(ls "$STAGE")"

# --- uninstall ------------------------------------------------------------
# A copy of the checkout whose build/ holds the manifest of the prefix
# install, a user with a scratch home and every file Quillet makes.
CO=$WORK/checkout
mkdir -p "$CO/scripts" "$CO/build" "$CO/build-test/app" "$CO/build-tsan"
cp "$SRC/scripts/uninstall.sh" "$CO/scripts/"
cp "$WORK/manifest" "$CO/build/install_manifest.txt"
H=$WORK/home
export HOME=$H XDG_CONFIG_HOME=$H/.config XDG_CACHE_HOME=$H/.cache XDG_STATE_HOME=$H/.local/state
export XDG_RUNTIME_DIR=$WORK/run TMPDIR=$WORK/tmp
mkdir -p "$XDG_CONFIG_HOME/Corvane" "$XDG_CACHE_HOME/Quillet/tmp" "$XDG_STATE_HOME/Quillet" "$XDG_RUNTIME_DIR" \
  "$TMPDIR/quillet-AbC123" "$TMPDIR/other" "$H/PDF"
touch "$XDG_CONFIG_HOME/Corvane/Quillet.conf" "$XDG_CONFIG_HOME/Corvane/QuilletDownLoad.conf" \
  "$XDG_CACHE_HOME/Quillet/tmp/QuilletTmp1.tif" "$XDG_STATE_HOME/Quillet/Quillet.error.log" \
  "$XDG_RUNTIME_DIR/Quillet.lock" "$TMPDIR/quillet-AbC123/ILIST1" "$PREFIX/bin/Quillet.error.log" \
  "$H/PDF/job_1-page.pdf"
BIN=$WORK/bin
mkdir -p "$BIN"
export STANDIN_LOG=$WORK/standin.log
: >"$STANDIN_LOG"
standin() {
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$STANDIN_LOG"\n%s\n' "$1" "$2" >"$BIN/$1"
  chmod +x "$BIN/$1"
}
# A user who is not root: what needs root goes through sudo, which runs the
# stand-ins it is given and only records anything else (sed on
# /etc/locale.gen).
standin id '[ "$1" = -u ] && echo 1000'
standin sudo 'if [ -x "$(dirname "$0")/$1" ]; then exec "$@"; fi; exit 0'
standin lpstat '[ "$1" = -p ] && [ "$2" = QuilletPDF ]'
standin lpadmin 'exit 0'
standin locale-gen 'exit 0'
export PATH="$BIN:$PATH"

case="uninstall while Quillet runs"
# Held as the running Quillet holds it, on a descriptor of this shell.
exec 9>"$XDG_RUNTIME_DIR/Quillet.lock"
flock -n 9 || fail "could not take the lock"
out=$(bash "$CO/scripts/uninstall.sh" 2>&1)
rc=$?
[ $rc -eq 1 ] || fail "exit $rc, not 1"
[[ "$out" == *"Quillet is running"* ]] || fail "does not say Quillet runs: $out"
[ -x "$PREFIX/bin/Quillet" ] && [ -f "$XDG_CONFIG_HOME/Corvane/Quillet.conf" ] || fail "removed files meanwhile"
exec 9>&-

case="uninstall --machine"
out=$(bash "$CO/scripts/uninstall.sh" --machine 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "exit $rc: $out"
left=$(find "$PREFIX" -type f)
[ -z "$left" ] || fail "installed files left: $left"
[ ! -e "$PREFIX/share/quillet" ] || fail "share/quillet left"
for p in "$XDG_CONFIG_HOME/Corvane" "$XDG_CACHE_HOME/Quillet" "$XDG_STATE_HOME/Quillet" \
  "$XDG_RUNTIME_DIR/Quillet.lock" "$TMPDIR/quillet-AbC123" "$CO/build" "$CO/build-test" "$CO/build-tsan"; do
  [ ! -e "$p" ] || fail "$p left"
done
[ -d "$TMPDIR/other" ] || fail "removed a temporary folder that is not Quillet's"
[ -f "$H/PDF/job_1-page.pdf" ] || fail "removed the printed pages"
[[ "$out" == *"$H/PDF"* ]] || fail "does not name the printed pages it leaves: $out"
[[ "$out" == *"CUPS daemon"*"keeps running"* ]] || fail "does not say the CUPS daemon keeps running: $out"
grep -q '^lpadmin -x QuilletPDF$' "$STANDIN_LOG" || fail "the queue QuilletPDF was not removed: $(cat "$STANDIN_LOG")"
if grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
  grep -q '^sudo sed -i .*de_DE.UTF-8 UTF-8.* /etc/locale.gen$' "$STANDIN_LOG" && grep -q '^locale-gen' "$STANDIN_LOG" ||
    fail "the locale de_DE.UTF-8 was not removed: $(cat "$STANDIN_LOG")"
fi

case="uninstall again"
out=$(bash "$CO/scripts/uninstall.sh" 2>&1)
rc=$?
[ $rc -eq 0 ] || fail "exit $rc: $out"
[[ "$out" == *"nothing installed from this checkout"* ]] || fail "$out"

if [ "$failures" -gt 0 ]; then
  echo "$failures failure(s)"
  exit 1
fi
echo "install and uninstall: all cases passed"
