#!/usr/bin/env bash
# Takes the README's picture of Quillet at work (docs/screenshot.png) and a
# second one of the output settings (docs/screenshot-settings.png).
#
# Usage: scripts/screenshot.sh [QUILLET] [OUT.png]    (after bash scripts/run.sh)
#
# Quillet runs on a private Xvfb server, as a private user: a fresh root
# folder in a user and mount namespace (`unshare`), holding the system's
# /usr, /etc, /dev and /proc and a home folder /home/sam with a folder of
# sample letters, invoices and statements made here (ImageMagick and our
# pxtool), so the folder tree shows nothing of this machine's own folders.
# xdotool then works the window as a user would: pages are dragged into the
# Target, a page is shown, marked with a highlight and a white-out drawn with
# the annotation tool buttons, the marks are left unselected, and the screen
# is grabbed with ImageMagick's `import`.
#
# QUILLET_SHOT_ANNOTATE picks how the marks come (see the annotation step).
# Needs: Xvfb, xdotool, ImageMagick, unshare and chroot (util-linux,
# coreutils) with user namespaces allowed, and the built Quillet and pxtool.
set -euo pipefail
cd "$(dirname "$0")/.."
BIN=$(realpath -m "${1:-build/app/Quillet}")
OUT=$(realpath -m "${2:-docs/screenshot.png}")
OUT2="${OUT%.png}-settings.png"
PXTOOL=$(realpath -m build/tools/pxtool/pxtool)
for f in "$BIN" "$PXTOOL"; do
  [ -x "$f" ] || { echo "build the programs first (bash scripts/run.sh): $f is missing" >&2; exit 1; }
done
for t in Xvfb xdotool import convert unshare chroot; do
  command -v "$t" >/dev/null || { echo "$t is missing (bash scripts/deps.sh installs it)" >&2; exit 1; }
done

WORK=$(mktemp -d)
ROOT="$WORK/root"           # the private user's "/"
H="$ROOT/home/sam"          # and home
XPID=""
QPID=""
cleanup() {
  if [ -n "$QPID" ]; then kill "$QPID" 2>/dev/null || true; wait "$QPID" 2>/dev/null || true; fi
  if [ -n "$XPID" ]; then kill "$XPID" 2>/dev/null || true; wait "$XPID" 2>/dev/null || true; fi
  # The system folders were mounted in the private namespace only, which
  # ended with Quillet: here they are empty folders.
  rm -rf --one-file-system "$WORK"
}
trap cleanup EXIT

# ---- Sample documents: letter-size pages at 150 dpi.
mkdir -p "$H/Documents/Inbox" "$H/Documents/Taxes" "$H/Documents/Letters" "$H/Pictures" "$H/Desktop" \
  "$H/.config/Corvane" "$H/.cache" "$H/.local/state" "$ROOT/tmp/runtime-sam" "$ROOT/tmp/.quillet"
chmod 700 "$ROOT/tmp/runtime-sam"
chmod 1777 "$ROOT/tmp"
PAGES="$WORK/pages"
mkdir -p "$PAGES"

# page OUT HEADING SUBHEADING BODY [TABLE]: one page of a business document.
page() {
  local out=$1 head=$2 sub=$3 body=${4//%/%%} table=${5:-}
  local args=(-size 1275x1650 xc:white -fill '#1d3557' -draw 'rectangle 0,0 1275,18'
    -font DejaVu-Sans-Bold -pointsize 34 -annotate +110+120 "$head"
    -font DejaVu-Sans -pointsize 18 -fill '#555555' -annotate +110+160 "$sub"
    -fill '#999999' -draw 'rectangle 110,190 1165,192'
    -fill black -font DejaVu-Serif -pointsize 20 -interline-spacing 10 -annotate +110+260 "$body")
  if [ -n "$table" ]; then
    args+=(-font DejaVu-Sans-Mono -pointsize 19 -annotate +110+660 "$table"
      -fill '#999999' -draw 'rectangle 110,630 1165,631' -draw 'rectangle 110,950 1165,951')
  fi
  args+=(-fill '#777777' -font DejaVu-Sans -pointsize 14 -annotate +110+1590 "$head - $sub")
  convert "${args[@]}" "$out"
}

page "$PAGES/inv1.png" "Harbour Light Supplies" "Invoice 2026-114 - page 1 of 2" \
"Bill to:  Sam Ortega, 14 Mill Lane, Eastwick

Invoice date:  3 November 2026
Payment terms:  30 days net
Customer number:  HL-40917

Thank you for your order. The goods listed below were
delivered on 28 October 2026 to the address above.
Please quote the invoice number with your payment." \
"Item                               Qty     Price      Amount
Archive box, A4, grey               12      4.20       50.40
Lever arch file, 80 mm               8      3.15       25.20
Document scanner service kit         1     89.00       89.00
Label roll, 500 labels               3      6.40       19.20
Delivery                             1      9.50        9.50"
page "$PAGES/inv2.png" "Harbour Light Supplies" "Invoice 2026-114 - page 2 of 2" \
"Subtotal                                      193.30
VAT 20 %                                        38.66
Total due                                      231.96

Bank transfer to:  Harbour Light Supplies Ltd
IBAN:  GB29 NWBK 6016 1331 9268 19
Reference:  2026-114

Questions about this invoice? Call 01632 960 412."
page "$PAGES/lease1.png" "Lease Agreement" "Flat 3, 22 Quay Street - page 1 of 3" \
"This agreement is made on 1 December 2026 between
Northgate Lettings (the landlord) and Sam Ortega (the tenant).

1. The landlord lets the flat to the tenant for a term
   of twelve months from 1 January 2027.
2. The rent is 950.00 a month, paid in advance on the
   first day of each month.
3. The tenant pays a deposit of 1,100.00, held in a
   tenancy deposit scheme."
page "$PAGES/lease2.png" "Lease Agreement" "Flat 3, 22 Quay Street - page 2 of 3" \
"4. The tenant keeps the flat clean and in good repair
   and reports any damage without delay.
5. The landlord keeps the structure, heating and water
   supply in repair.
6. Either party may end the agreement after six months
   with two months' notice in writing."
page "$PAGES/lease3.png" "Lease Agreement" "Flat 3, 22 Quay Street - page 3 of 3" \
"Signed for the landlord:   ____________________

Signed by the tenant:      ____________________

Date:                      ____________________"
page "$PAGES/bank1.png" "Eastwick Savings Bank" "Statement November 2026 - page 1 of 2" \
"Account:  Sam Ortega, current account
Account number:  40-12-77  31926819
Opening balance:  2,418.53" \
"Date     Description                  Paid out    Paid in
01 Nov   Northgate Lettings             950.00
04 Nov   Salary                                   2,310.00
09 Nov   Grocer, Mill Lane               64.18
15 Nov   Harbour Light Supplies         231.96
22 Nov   Electricity                     71.40"
page "$PAGES/bank2.png" "Eastwick Savings Bank" "Statement November 2026 - page 2 of 2" \
"Closing balance:  3,410.99

Your overdraft limit is unchanged at 500.00.
From January, statements are also available online." 
page "$PAGES/tax1.png" "Revenue Office" "Notice of assessment 2025/26" \
"Taxpayer reference:  7391 40128 K

Dear Ms Ortega,

We have assessed your return for the year 2025/26.
The tax due is 1,284.00, of which 1,090.00 was paid
through your employer.
Please pay the balance of 194.00 by 31 January 2027.

Yours sincerely,
Assessments Team"
page "$PAGES/letter1.png" "Eastwick Library" "Membership renewal" \
"Dear Sam,

Your library card ends on 15 December 2026. Renewing
is free: bring this letter to any branch, or reply by
post with the form below.

With best wishes,
The Eastwick Library team"

# Black-and-white G4 pages for the invoice, lease and tax notice (as a
# scanner gives them), gray for the bank statement, colour for the letter.
bw() {
  local out=$1
  shift
  convert "$@" -density 150 -units PixelsPerInch -threshold 60% -type bilevel -compress Group4 "$out"
}
bw "$H/Documents/Inbox/Invoice 2026-114.tif" "$PAGES/inv1.png" "$PAGES/inv2.png"
bw "$PAGES/lease.tif" "$PAGES/lease1.png" "$PAGES/lease2.png" "$PAGES/lease3.png"
"$PXTOOL" pdf "$H/Documents/Inbox/Lease agreement.pdf" "$PAGES/lease.tif" >/dev/null
convert "$PAGES/bank1.png" "$PAGES/bank2.png" -density 150 -units PixelsPerInch -colorspace gray -depth 8 \
  -alpha off -compress lzw "$H/Documents/Inbox/Bank statement.tif"
bw "$H/Documents/Inbox/Tax notice 2025-26.tif" "$PAGES/tax1.png"
convert "$PAGES/letter1.png" -fill '#fff4d6' -opaque white -density 150 -units PixelsPerInch -quality 90 \
  "$H/Documents/Inbox/Library letter.jpg"
cp "$H/Documents/Inbox/Tax notice 2025-26.tif" "$H/Documents/Taxes/"

# The marks, in page pixels of the tax notice: a highlight on the line to
# pay, a white-out over the taxpayer reference. QUILLET_SHOT_ANNOTATE:
#   1 (default)  the marks are drawn in the window (the annotation step);
#   premarked    the tax notice comes with the same marks stored in the file
#                (tag 32932, written by pxtool annot), as if marked earlier;
#   0            no marks.
HIGHLIGHT_RECT="104 476 660 506"
WHITEOUT_RECT="322 240 484 270"
ANNOTATE=${QUILLET_SHOT_ANNOTATE:-1}
if [ "$ANNOTATE" = premarked ]; then
  tax="$H/Documents/Inbox/Tax notice 2025-26.tif"
  "$PXTOOL" annot "$tax" --add "highlight:${HIGHLIGHT_RECT// /,}" --add "whiteout:${WHITEOUT_RECT// /,}" \
    --compression G4FAX --out "$PAGES/tax-marked.tif" >/dev/null
  mv "$PAGES/tax-marked.tif" "$tax"
fi

# Settings of a user who left Quillet in the Inbox, the window filling the
# screen; Ghostscript as QuilletDownLoad records it.
GS=$(ls /usr/lib/*/libgs.so.10 2>/dev/null | head -1 || true)
cat >"$H/.config/Corvane/Quillet.conf" <<CONF
[General]
GhostScriptDLL=$GS
WindowState=hex:00
Left=dword:00000000
Top=dword:00000000
Width=dword:00000500
Height=dword:00000384
LastDirectory=/home/sam/Documents/Inbox/
CONF
cat >"$H/.config/user-dirs.dirs" <<'DIRS'
XDG_DESKTOP_DIR="$HOME/Desktop"
XDG_DOCUMENTS_DIR="$HOME/Documents"
XDG_PICTURES_DIR="$HOME/Pictures"
DIRS

# ---- The X server and Quillet as the private user.
DISPLAY_NUM=""
for n in $(seq 120 199); do
  [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] || { DISPLAY_NUM=$n; break; }
done
[ -n "$DISPLAY_NUM" ] || { echo "no free X display number" >&2; exit 1; }
Xvfb ":$DISPLAY_NUM" -screen 0 1280x900x24 -nolisten tcp -noreset >/dev/null 2>&1 &
XPID=$!
for _ in $(seq 100); do [ -e "/tmp/.X11-unix/X$DISPLAY_NUM" ] && break; sleep 0.1; done
export DISPLAY=":$DISPLAY_NUM"

unshare --user --map-root-user --mount bash -c '
  set -e
  R=$1 BIN=$2 DISPLAY=$3
  for d in usr etc dev proc; do mkdir -p "$R/$d"; mount --rbind "/$d" "$R/$d"; done
  for l in lib lib64; do
    if [ -L "/$l" ]; then ln -s "$(readlink "/$l")" "$R/$l"
    elif [ -d "/$l" ]; then mkdir -p "$R/$l"; mount --rbind "/$l" "$R/$l"; fi
  done
  mkdir -p "$R/tmp/.X11-unix"
  mount --bind /tmp/.X11-unix "$R/tmp/.X11-unix"
  touch "$R/tmp/.quillet/Quillet"
  mount --bind "$BIN" "$R/tmp/.quillet/Quillet"
  exec chroot "$R" /usr/bin/env -i PATH=/usr/bin:/bin HOME=/home/sam USER=sam LANG=C.UTF-8 \
    DISPLAY="$DISPLAY" QT_QPA_PLATFORM=xcb XDG_CONFIG_HOME=/home/sam/.config \
    XDG_CACHE_HOME=/home/sam/.cache XDG_STATE_HOME=/home/sam/.local/state XDG_RUNTIME_DIR=/tmp/runtime-sam \
    /tmp/.quillet/Quillet
' bash "$ROOT" "$BIN" "$DISPLAY" >"$WORK/quillet.log" 2>&1 &
QPID=$!

xdo() { xdotool "$@" 2>/dev/null || true; }
# wait_window NAME SECONDS: the id of the visible window named NAME.
wait_window() {
  local id="" i
  for ((i = 0; i < $2 * 10; i++)); do
    id=$(xdotool search --onlyvisible --name "$1" 2>/dev/null | head -1 || true)
    [ -n "$id" ] && { echo "$id"; return 0; }
    sleep 0.1
  done
  return 1
}
# Start-up: a message box (no Ghostscript, say) is answered.
MAIN=""
for _ in $(seq 300); do
  MAIN=$(xdotool search --onlyvisible --name '^Quillet - /home/sam/Documents/Inbox' 2>/dev/null | head -1 || true)
  [ -n "$MAIN" ] && break
  box=$(xdotool search --onlyvisible --name '^Quillet$' 2>/dev/null | head -1 || true)
  [ -n "$box" ] && xdo windowfocus --sync "$box" key Return
  kill -0 "$QPID" 2>/dev/null || { cat "$WORK/quillet.log" >&2; echo "Quillet ended" >&2; exit 1; }
  sleep 0.1
done
[ -n "$MAIN" ] || { echo "Quillet's main window did not appear" >&2; exit 1; }
eval "$(xdotool getwindowgeometry --shell "$MAIN")"   # X, Y, WIDTH, HEIGHT
WX=$X WY=$Y
# The listing is done when the PDF's preview has been written.
for _ in $(seq 150); do
  ls "$H/.cache/Quillet/tmp/"QuilletTmp*.png >/dev/null 2>&1 && break
  sleep 0.2
done
sleep 1

# Columns (window coordinates): folder tree 0-172, Source 172-348, Target
# 348-524, page view to the right. Thumbnail cells are 154 pixels high; the
# window is tall enough for the five documents, so that no click scrolls.
SRC_X=$((WX + 172 + 88)) TGT_X=$((WX + 348 + 88))
CELL=154
FIRST_Y=$((WY + 110))
# The Source lists the folder's documents by name, case ignored.
# source_index NAME: the row of NAME in the Source.
source_index() {
  local i=0 f
  while IFS= read -r f; do
    [ -f "$H/Documents/Inbox/$f" ] && [ "${f#.}" = "$f" ] || continue
    [ "$f" = "$1" ] && { echo "$i"; return 0; }
    i=$((i + 1))
  done < <(ls -A "$H/Documents/Inbox" | LC_ALL=C sort -f)
  return 1
}
# drag_to_target NAME: drags NAME from the Source to the end of the Target,
# answering "Copy All" for a multi-page document.
drag_to_target() {
  local n sy ty=$((WY + 700)) step confirm
  n=$(source_index "$1")
  sy=$((FIRST_Y + n * CELL))
  xdo mousemove --sync "$SRC_X" "$sy" click 1
  sleep 0.5
  xdo mousemove --sync "$SRC_X" "$sy" mousedown 1
  for step in 1 2 3 4 5 6 7 8 9 10; do
    xdo mousemove --sync $((SRC_X + (TGT_X - SRC_X) * step / 10)) $((sy + (ty - sy) * step / 10))
    sleep 0.05
  done
  xdo mouseup 1
  if confirm=$(wait_window '^Confirm$' 4); then
    xdo windowfocus --sync "$confirm" key alt+a
    for _ in $(seq 100); do [ -z "$(xdotool search --onlyvisible --name '^Confirm$' 2>/dev/null)" ] && break; sleep 0.1; done
  fi
  sleep 1.5
}
drag_to_target "Tax notice 2025-26.tif"
drag_to_target "Invoice 2026-114.tif"
drag_to_target "Lease agreement.pdf"

# Show the first Target page, the tax notice, in the page view (fitted to
# the view's width: 57 %).
xdo mousemove --sync "$TGT_X" "$FIRST_Y" click 1
sleep 2

# ---- ANNOTATION STEP. The buttons of the "Annotations and Effects" toolbar
# are clicked as a user would, then the rectangle dragged over the page: a
# highlight on the line to pay, a white-out over the taxpayer reference.
# Select Annotations, then another page and the tax notice again, leaves
# none selected (a selected mark shows its black grips). QUILLET_SHOT_ANNOTATE=0
# leaves the step out.
TOOLBAR_Y=$((WY + 38))
HIGHLIGHT_X=$((WX + 977)) WHITEOUT_X=$((WX + 1020))
# mark BUTTON_X L T R B: picks the tool and drags its rectangle, given in
# page pixels, on the page view.
mark() {
  local x1=$((WX + 538 + $2 * 229 / 400)) y1=$((WY + 58 + $3 * 229 / 400))
  local x2=$((WX + 538 + $4 * 229 / 400)) y2=$((WY + 58 + $5 * 229 / 400)) step
  xdo mousemove --sync "$1" "$TOOLBAR_Y" click 1
  sleep 0.5
  xdo mousemove --sync "$x1" "$y1" mousedown 1
  for step in 1 2 3 4 5 6 7 8; do
    xdo mousemove --sync $((x1 + (x2 - x1) * step / 8)) $((y1 + (y2 - y1) * step / 8))
    sleep 0.05
  done
  xdo mouseup 1
  sleep 0.8
}
if [ "$ANNOTATE" = 1 ]; then
  mark "$HIGHLIGHT_X" $HIGHLIGHT_RECT
  mark "$WHITEOUT_X" $WHITEOUT_RECT
  xdo mousemove --sync $((WX + 877)) "$TOOLBAR_Y" click 1   # Select Annotations
  sleep 0.5
  # Another Target page, then the tax notice again: shown with its marks,
  # none of them selected.
  xdo mousemove --sync "$TGT_X" $((FIRST_Y + CELL)) click 1
  sleep 2
  xdo mousemove --sync "$TGT_X" "$FIRST_Y" click 1
  sleep 2
fi
xdo mousemove --sync $((WX + 1270)) $((WY + 890))
sleep 1

mkdir -p "$(dirname "$OUT")"
import -window root "$OUT"
echo "wrote $OUT"

# ---- Second picture: File > Preferences, tab "Image Quality".
if [ "${QUILLET_SHOT_SETTINGS:-1}" = 1 ]; then
  xdo windowfocus --sync "$MAIN"
  xdo mousemove --sync $((WX + 18)) $((WY + 10)) click 1
  sleep 0.5
  xdo key Down key Down key Return
  if prefs=$(wait_window '^Preferences$' 8); then
    sleep 0.5
    xdo mousemove --window "$prefs" 267 24 click 1   # the "Image Quality" tab
    sleep 1
    import -window "$prefs" "$OUT2"
    echo "wrote $OUT2"
    xdo windowfocus --sync "$prefs" key Escape
  else
    echo "File > Preferences did not open; no second picture" >&2
  fi
fi
