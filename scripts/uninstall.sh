#!/usr/bin/env bash
# Removes Quillet from this machine for the user who runs it:
#
#   bash scripts/uninstall.sh            the installed programs (what
#                                        `cmake --install build` put in place,
#                                        as build/install_manifest.txt lists
#                                        it), this user's settings, temporary
#                                        files, lock and error log, and the
#                                        build folders of this checkout
#   bash scripts/uninstall.sh --machine  that, and what scripts/test.sh
#                                        changed on the machine: the print
#                                        queue "QuilletPDF" and the locale
#                                        de_DE.UTF-8
#
# Says each thing it removes, and names what it leaves: the pages printed to
# QuilletPDF (~/PDF, your documents), Qt's own files shared with other Qt
# programs, the CUPS daemon and the Debian packages. Refuses while Quillet runs. Removing what is already gone is no
# error, so it can be run again.
set -uo pipefail

machine=0
for a in "$@"; do
  case "$a" in
    --machine) machine=1 ;;
    *) echo "uninstall.sh: unknown option '$a' (known: --machine)" >&2; exit 2 ;;
  esac
done

cd "$(dirname "$0")/.." || exit 1
checkout=$(pwd)
config=${XDG_CONFIG_HOME:-$HOME/.config}
cache=${XDG_CACHE_HOME:-$HOME/.cache}
state=${XDG_STATE_HOME:-$HOME/.local/state}
tmp=${TMPDIR:-/tmp}
failed=0

fail() {  # fail MESSAGE: says what could not be done; the rest goes on
  echo "uninstall.sh: $*" >&2
  failed=1
}

SUDO=()
if [ "$(id -u)" -ne 0 ] && command -v sudo >/dev/null 2>&1; then
  SUDO=(sudo)
fi

# Quillet holds its lock while it runs: removing its files under it would
# lose the Target's pages.
for lock in ${XDG_RUNTIME_DIR:+"$XDG_RUNTIME_DIR/Quillet.lock"} "$cache/Quillet/Quillet.lock"; do
  if [ -e "$lock" ] && ! flock -n "$lock" true 2>/dev/null; then
    echo "uninstall.sh: Quillet is running ($lock is held): close it first; nothing was removed" >&2
    exit 1
  fi
done

remove() {  # remove PATH...: removes each that exists, as root where needed
  local p
  for p in "$@"; do
    [ -e "$p" ] || [ -L "$p" ] || continue
    if rm -rf -- "$p" 2>/dev/null; then
      echo "removed $p"
    elif [ ${#SUDO[@]} -gt 0 ] && "${SUDO[@]}" rm -rf -- "$p"; then
      echo "removed $p"
    else
      fail "could not remove $p"
    fi
  done
}

# The installed programs, help page, desktop entry and icon, and the folder
# of the help page once empty. An installed Quillet whose folder it may
# write keeps its error log beside it.
manifest="$checkout/build/install_manifest.txt"
if [ -f "$manifest" ]; then
  while IFS= read -r f || [ -n "$f" ]; do  # the last line has no newline
    case "$f" in /?*) ;; *) continue ;; esac  # cmake writes absolute paths only
    remove "$f"
    if [ "$(basename "$f")" = Quillet ]; then remove "$f.error.log"; fi
    case "$f" in
      */share/quillet/*) rmdir -- "$(dirname "$f")" 2>/dev/null ||
                           "${SUDO[@]}" rmdir -- "$(dirname "$f")" 2>/dev/null || true ;;
    esac
  done <"$manifest"
else
  echo "nothing installed from this checkout ($manifest is missing)"
fi

# This user's files: settings (Quillet's and QuilletDownLoad's), temporary
# files and page stores, the one-copy lock, the error log.
remove "$config/Corvane/Quillet.conf" "$config/Corvane/QuilletDownLoad.conf"
rmdir -- "$config/Corvane" 2>/dev/null || true
remove "$cache/Quillet" "$state/Quillet"
[ -n "${XDG_RUNTIME_DIR:-}" ] && remove "$XDG_RUNTIME_DIR/Quillet.lock"
for d in "$tmp"/quillet-*; do
  if [ -d "$d" ] && [ -O "$d" ]; then remove "$d"; fi  # this user's only
done

# The build folders of this checkout (the release build, the test builds,
# the test command's logs).
for b in build build-test build-tsan build-logs build-rel build-fuzz; do
  remove "$checkout/$b"
done

if [ "$machine" = 1 ]; then
  if command -v lpstat >/dev/null 2>&1 && lpstat -p QuilletPDF >/dev/null 2>&1; then
    if "${SUDO[@]}" lpadmin -x QuilletPDF; then echo "removed the print queue QuilletPDF"
    else fail "could not remove the print queue QuilletPDF (lpadmin -x QuilletPDF failed)"; fi
  fi
  if grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen 2>/dev/null; then
    if "${SUDO[@]}" sed -i 's/^de_DE.UTF-8 UTF-8/# de_DE.UTF-8 UTF-8/' /etc/locale.gen &&
      "${SUDO[@]}" locale-gen >/dev/null; then
      echo "removed the locale de_DE.UTF-8"
    else
      fail "could not remove the locale de_DE.UTF-8 (locale-gen failed)"
    fi
  fi
fi

echo
echo "Left in place:"
if [ -d "$HOME/PDF" ]; then
  echo "  - $HOME/PDF: the pages printed to the queue QuilletPDF (your documents: rm -rf ~/PDF removes them)"
fi
if [ "$machine" = 0 ]; then
  echo "  - the print queue QuilletPDF and the locale de_DE.UTF-8, if scripts/test.sh added them"
  echo "    (bash scripts/uninstall.sh --machine removes them)"
fi
echo "  - Qt's own files, shared with every Qt program: $config/QtProject.conf (where Qt's file dialogs remember"
echo "    their last folders) and, in a session without XDG_RUNTIME_DIR, the folder ${tmp%/}/runtime-$(id -un 2>/dev/null || echo USER)"
echo "  - the CUPS daemon, which keeps running if scripts/test.sh started it (sudo kill \$(pidof cupsd) stops it;"
echo "    on a machine with systemd: sudo systemctl stop cups)"
echo "  - the Debian packages the set-up commands installed (they printed the list): remove those you do not"
echo "    want with sudo apt-get remove"
exit "$failed"
