#!/usr/bin/env bash
# Installs what is needed, builds Quillet (release build in build/) and starts it.
set -euo pipefail
cd "$(dirname "$0")/.."
bash scripts/deps.sh
cmake -S . -B build -G Ninja -DCMAKE_BUILD_TYPE=RelWithDebInfo -DQUILLET_TESTS=ON >/dev/null
cmake --build build -j"$(nproc)"
# Record where Ghostscript's library lies, so Quillet can show PDF previews.
if [ -x build/downloader/QuilletDownLoad ]; then
  build/downloader/QuilletDownLoad || echo "QuilletDownLoad: Ghostscript's library was not recorded; PDF previews stay off."
fi
if [ -x build/app/Quillet ]; then
  exec build/app/Quillet "$@"
fi
echo
echo "Quillet's main window is not built yet. What runs so far:"
echo "  build/tools/pxtool/pxtool        (development driver: pxtool with no arguments lists its commands)"
echo "  build/bench/*_bench              (benchmarks)"
echo "  bash scripts/test.sh             (the test suite)"
