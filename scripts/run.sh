#!/usr/bin/env bash
# Installs what is needed, builds the programs (release build in build/:
# Quillet, QuilletDownLoad and pxtool, not the tests or benchmarks), runs
# QuilletDownLoad once and starts Quillet. Arguments are passed to Quillet.
# Run again, it starts at once when nothing changed.
set -euo pipefail
cd "$(dirname "$0")/.."

# Quillet is a windowed program: without a graphical display there is nothing
# to show it on, so say so before installing or building anything.
case "${QT_QPA_PLATFORM:-}" in
  "" | xcb* | wayland*)
    if [ -z "${DISPLAY:-}" ] && [ -z "${WAYLAND_DISPLAY:-}" ]; then
      cat >&2 <<'MSG'
Quillet needs a graphical display, and this session has none (neither
DISPLAY nor WAYLAND_DISPLAY is set). Start this command in a desktop session,
or, on a server:
  - over ssh with X forwarding:  ssh -X USER@HOST, then bash scripts/run.sh
  - on a virtual screen, for a look from afar:  xvfb-run -a bash scripts/run.sh
    (nothing is shown there; scripts/screenshot.sh takes pictures of it)
The tests need no display: bash scripts/test.sh
MSG
      exit 2
    fi
    ;;
esac

bash scripts/deps.sh || exit 1

# Configure once; afterwards Ninja re-runs CMake by itself when a CMake file
# or a folder's list of sources changes. The tests are not part of this
# build (the test command builds them, with the packages they need).
if [ ! -f build/build.ninja ]; then
  cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_TESTS=OFF >/dev/null ||
    { echo "run.sh: configuring the build failed (see above)" >&2; exit 1; }
fi
# Only the programs and what they link (the test command builds the tests).
cmake --build build -j"$(nproc)" --target Quillet QuilletDownLoad pxtool_front ||
  { echo "run.sh: building the programs failed (see above)" >&2; exit 1; }

# Record where Ghostscript's library lies, so Quillet can show PDF previews.
build/downloader/QuilletDownLoad ||
  echo "QuilletDownLoad: Ghostscript's library was not recorded; PDF previews stay off."
exec build/app/Quillet "$@"
