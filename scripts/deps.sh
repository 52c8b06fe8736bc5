#!/usr/bin/env bash
# Installs the Debian 12 packages Quillet needs.
#
#   bash scripts/deps.sh           what the programs need to build and run
#   bash scripts/deps.sh --tests   that, and what the tests, fuzzing and
#                                  benchmarks need: clang and libFuzzer, the
#                                  outside tools that judge our files, Xvfb
#                                  and xdotool, the de_DE.UTF-8 locale and the
#                                  print queue "QuilletPDF"
#
# Installs exactly the missing packages and says which; installs nothing when
# everything is there. Any step that fails says what failed and exits
# non-zero.
set -euo pipefail

tests=0
for a in "$@"; do
  case "$a" in
    --tests) tests=1 ;;
    *) echo "deps.sh: unknown option '$a' (known: --tests)" >&2; exit 2 ;;
  esac
done

# What the programs need to build and run: the compiler and build tools, the
# libraries, Ghostscript's library (PDF previews), xdg-utils (mail, help) and
# a font.
PACKAGES=(
  cmake ninja-build g++ pkg-config
  qt6-base-dev zlib1g-dev libjpeg62-turbo-dev libpng-dev libopenjp2-7-dev liblcms2-dev
  libsane-dev libsane1 libcurl4-openssl-dev libgs-dev ghostscript xdg-utils
  libavformat-dev libavcodec-dev libswscale-dev libavutil-dev
  fonts-dejavu-core
)
if [ "$tests" = 1 ]; then
  PACKAGES+=(
    # faster rebuilds and links, the sanitized and fuzz builds
    ccache lld git locales clang-14 libfuzzer-14-dev libclang-rt-14-dev
    libgtest-dev libgmock-dev libbenchmark-dev
    # outside judges used by the oracle tests and peers of the benchmarks
    libtiff-tools libtiff-dev qpdf poppler-utils imagemagick netpbm pngcheck libjpeg-turbo-progs img2pdf
    unpaper ffmpeg exiv2 libimage-exiftool-perl qt6-image-formats-plugins libopenjp2-tools
    sane-utils fonts-liberation2 desktop-file-utils
    # metric files the standard PDF font width table is generated from
    fonts-urw-base35
    # a real X server for the window tests
    xvfb xdotool
    # the private CUPS server of the printing tests and the cups-pdf queue
    cups cups-client cups-daemon printer-driver-cups-pdf
  )
fi

fail() {  # fail MESSAGE: says what failed and stops
  echo "deps.sh: $*" >&2
  exit 1
}

# One query for every package (one dpkg-query per package costs seconds on
# every start of scripts/run.sh). dpkg-query exits 1 when any of them is
# unknown to dpkg, as every package is on a fresh machine: its status says
# nothing here, the listing says what is installed.
listing=$(dpkg-query -W -f='${Package} ${Status}\n' "${PACKAGES[@]}" 2>/dev/null || true)
installed=" $(printf '%s\n' "$listing" | sed -n 's/^\([^ ]*\) install ok installed$/\1/p' | tr '\n' ' ') "
missing=()
for p in "${PACKAGES[@]}"; do
  [[ "$installed" == *" $p "* ]] || missing+=("$p")
done

SUDO=()
if [ "$(id -u)" -ne 0 ]; then
  command -v sudo >/dev/null 2>&1 ||
    fail "these steps need root, and sudo is not installed: run this command as root"
  SUDO=(sudo)
fi

if [ ${#missing[@]} -gt 0 ]; then
  echo "Installing ${#missing[@]} Debian packages: ${missing[*]}"
  "${SUDO[@]}" apt-get update -qq ||
    fail "'apt-get update' failed (see above); nothing was installed"
  DEBIAN_FRONTEND=noninteractive "${SUDO[@]}" apt-get install -y -qq --no-install-recommends "${missing[@]}" ||
    fail "'apt-get install' failed (see above) for: ${missing[*]}"
fi

[ "$tests" = 1 ] || exit 0

# A comma-decimal locale, so the tests can show that numbers in files keep "."
# whatever the user's locale says.
if ! locale -a 2>/dev/null | grep -qi '^de_DE\.utf-\?8$'; then
  echo "Adding the locale de_DE.UTF-8 (for the tests)"
  { "${SUDO[@]}" sed -i 's/^# *de_DE.UTF-8 UTF-8/de_DE.UTF-8 UTF-8/' /etc/locale.gen &&
    { grep -q '^de_DE.UTF-8 UTF-8' /etc/locale.gen ||
      echo 'de_DE.UTF-8 UTF-8' | "${SUDO[@]}" tee -a /etc/locale.gen >/dev/null; } &&
    "${SUDO[@]}" locale-gen >/dev/null; } ||
    fail "could not add the locale de_DE.UTF-8 (locale-gen failed)"
fi

# The print queue "QuilletPDF" (cups-pdf), for trying printing by hand and
# for the printing test that uses the machine's CUPS. Where no CUPS daemon
# can run (a container), the tests that need it skip and say why: a note
# here, not a failure.
if ! lpstat -p QuilletPDF >/dev/null 2>&1; then
  if ! lpstat -r 2>/dev/null | grep -q "is running"; then
    echo "Starting the CUPS daemon"
    "${SUDO[@]}" cupsd >/dev/null 2>&1 || true
    sleep 1
  fi
  echo "Adding the print queue QuilletPDF (cups-pdf, writes PDF files)"
  "${SUDO[@]}" lpadmin -p QuilletPDF -E -v cups-pdf:/ -m lsb/usr/cups-pdf/CUPS-PDF_noopt.ppd >/dev/null 2>&1 ||
    echo "note: no CUPS queue QuilletPDF could be added (the test that prints to it will skip)"
fi
exit 0
