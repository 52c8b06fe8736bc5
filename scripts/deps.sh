#!/usr/bin/env bash
# Installs the Debian 12 packages Quillet needs to build, run and test.
# Idempotent: does nothing when everything is installed already.
set -euo pipefail

PACKAGES=(
  # build
  cmake ninja-build g++ ccache pkg-config git locales lld
  # libraries
  qt6-base-dev zlib1g-dev libjpeg62-turbo-dev libpng-dev libopenjp2-7-dev liblcms2-dev
  libsane-dev libsane1 sane-utils libcurl4-openssl-dev libgs-dev ghostscript xdg-utils
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  # tests, fuzzing, benchmarks
  libgtest-dev libgmock-dev libbenchmark-dev clang-14 libfuzzer-14-dev libclang-rt-14-dev
  # outside judges used by the oracle tests and peers of the benchmarks
  libtiff-tools libtiff-dev qpdf poppler-utils imagemagick netpbm pngcheck libjpeg-turbo-progs img2pdf
  unpaper
  ffmpeg
  fonts-dejavu-core fonts-liberation2
  # metric files the standard PDF font width table is generated from
  fonts-urw-base35
  exiv2
  libimage-exiftool-perl
  qt6-image-formats-plugins
  libopenjp2-tools
  # a real X server for the window-system test of the user-interface layer
  xvfb xdotool
  # a print queue writing PDF files for the printing oracle test
  cups cups-client printer-driver-cups-pdf
  # the private CUPS server the printing tests start
  cups-daemon
)

# A comma-decimal locale, so the tests can show that numbers in files keep "."
# whatever the user's locale says.
need_locale=0
locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$' || need_locale=1

# One query for every package (one dpkg-query per package costs seconds on
# every start of scripts/run.sh).
installed=" $(dpkg-query -W -f='${Package}:${Status}\n' "${PACKAGES[@]}" 2>/dev/null |
  sed -n 's/:install ok installed$//p' | tr '\n' ' ') "
missing=()
for p in "${PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done
SUDO=""
if [ "$(id -u)" -ne 0 ]; then SUDO="sudo"; fi
if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing: ${missing[*]}"
  $SUDO apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $SUDO apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
if [ "$need_locale" = 1 ]; then
  $SUDO sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen
  grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen || echo 'de_DE.UTF-8 UTF-8' | $SUDO tee -a /etc/locale.gen >/dev/null
  $SUDO locale-gen >/dev/null
fi
# The print queue "QuilletPDF" (cups-pdf) for the printing oracle test, where
# the CUPS daemon may run; the test skips and says why where it cannot.
if command -v lpadmin >/dev/null 2>&1 && ! lpstat -p QuilletPDF >/dev/null 2>&1; then
  if ! lpstat -r 2>/dev/null | grep -q "is running"; then
    $SUDO cupsd >/dev/null 2>&1 || true
    sleep 1
  fi
  $SUDO lpadmin -p QuilletPDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_noopt.ppd >/dev/null 2>&1 ||
    echo "note: no CUPS queue QuilletPDF (the CUPS printing test will skip)"
fi
