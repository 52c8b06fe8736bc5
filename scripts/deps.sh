#!/usr/bin/env bash
# Installs the Debian 12 packages Quillet needs to build, run and test.
# Idempotent: does nothing when everything is installed already.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ ccache pkg-config git
  # libraries
  qt6-base-dev zlib1g-dev libjpeg62-turbo-dev libpng-dev libopenjp2-7-dev liblcms2-dev
  libsane-dev libsane1 sane-utils libcurl4-openssl-dev libgs-dev ghostscript xdg-utils
  # tests, fuzzing, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # outside judges used by the oracle tests and peers of the benchmarks
  libtiff-tools libtiff-dev qpdf poppler-utils imagemagick netpbm pngcheck libjpeg-turbo-progs img2pdf
  fonts-dejavu-core
)

missing=()
for p in "${PACKAGES[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -eq 0 ]; then
  exit 0
fi
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
echo "Installing: ${missing[*]}"
$SUDO apt-get update -qq
DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
