#!/usr/bin/env bash
# Takes the README's screenshot of Quillet's main window: a private X server
# (Xvfb), a private user whose settings open a sample folder, ImageMagick's
# `import` to grab the screen. Usage: scripts/screenshot.sh [QUILLET] [OUT.png]
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=${1:-build/app/Quillet}
OUT=${2:-docs/screenshot.png}
[ -x "$BIN" ] || { echo "build Quillet first ($BIN is missing)"; exit 1; }
WORK=$(mktemp -d)
XPID=""
QPID=""
cleanup() {
  [ -n "$QPID" ] && kill "$QPID" 2>/dev/null || true
  [ -n "$XPID" ] && kill "$XPID" 2>/dev/null || true
  rm -rf "$WORK"
}
trap cleanup EXIT

mkdir -p "$WORK/home/Documents/Inbox" "$WORK/home/Pictures" "$WORK/config/Corvane" "$WORK/cache" "$WORK/run"
chmod 700 "$WORK/run"
for n in Invoice-2026-114 Letter-Bank Receipts-March; do
  convert -size 850x1100 xc:white -fill '#223355' -pointsize 36 -annotate +60+120 "$n" \
    -fill '#777777' -draw 'rectangle 60,200 790,210' -draw 'rectangle 60,240 700,250' \
    "$WORK/home/Documents/Inbox/$n.tif"
done
GS=$(ls /usr/lib/*/libgs.so.10 2>/dev/null | head -1 || true)
cat > "$WORK/config/Corvane/Quillet.conf" <<CONF
[General]
GhostScriptDLL=$GS
WindowState=hex:00
Left=dword:00000000
Top=dword:00000000
Width=dword:00000500
Height=dword:00000320
LastDirectory=$WORK/home/Documents/Inbox/
CONF

for n in $(seq 120 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISPLAY_NUM=$n; break; }
done
Xvfb ":$DISPLAY_NUM" -screen 0 1280x800x24 -nolisten tcp >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done
export DISPLAY=":$DISPLAY_NUM" QT_QPA_PLATFORM=xcb HOME="$WORK/home" XDG_CONFIG_HOME="$WORK/config" \
  XDG_CACHE_HOME="$WORK/cache" XDG_RUNTIME_DIR="$WORK/run" XDG_STATE_HOME="$WORK/state"
"$BIN" >/dev/null 2>&1 &
QPID=$!
for _ in $(seq 300); do
  xdotool search --onlyvisible --name "^Quillet - " >/dev/null 2>&1 && break
  # A message box (no Ghostscript) is answered.
  id=$(xdotool search --onlyvisible --name '^Quillet$' 2>/dev/null | head -1 || true)
  [ -n "$id" ] && xdotool windowfocus --sync "$id" key Return >/dev/null 2>&1 || true
  sleep 0.1
done
sleep 1
mkdir -p "$(dirname "$OUT")"
import -window root "$OUT"
echo "wrote $OUT"
