#!/usr/bin/env bash
# The README's two set-up commands on machines that lack packages, and the
# order of the test command's builds, with stand-ins first on PATH for the
# commands that would change the machine or build (dpkg-query, apt-get,
# sudo, id, locale, locale-gen, lpstat, lpadmin, cupsd, cmake, ctest): each
# records its arguments; the machine is not touched.
#
#   setup_standin_test.sh SOURCE_DIR
set -uo pipefail
SRC=$(cd "$1" && pwd)
WORK=$(mktemp -d)
trap 'rm -rf "$WORK"' EXIT
failures=0
fail() {
  echo "FAIL [$case]: $*"
  failures=$((failures + 1))
}

# --- the stand-ins --------------------------------------------------------
BIN=$WORK/bin
mkdir -p "$BIN"
standin() {  # standin NAME BODY: a script that logs "NAME ARGS" and runs BODY
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$STANDIN_LOG"\n%s\n' "$1" "$2" >"$BIN/$1"
  chmod +x "$BIN/$1"
}
# dpkg-query -W -f=FORMAT PKG...: the packages listed in $STANDIN_INSTALLED
# ("*" for all) are installed; a line "PKG STATUS" there gives another
# status; the others are unknown, which makes dpkg-query exit 1.
standin dpkg-query '
fmt="${Package}\n"; rc=0
for a in "$@"; do
  case "$a" in
    -f=*) fmt="${a#-f=}" ;;
    -*) ;;
    *)
      status=""
      if [ "$(cat "$STANDIN_INSTALLED")" = "*" ]; then status="install ok installed"
      else status=$(awk -v p="$a" '\''$1 == p { s = $0; sub(/^[^ ]+ ?/, "", s); print (s == "" ? "install ok installed" : s) }'\'' "$STANDIN_INSTALLED"); fi
      if [ -z "$status" ]; then echo "dpkg-query: no packages found matching $a" >&2; rc=1; continue; fi
      out=${fmt//\$\{Package\}/$a}; out=${out//\$\{Status\}/$status}
      printf "$out"
      ;;
  esac
done
exit $rc'
standin apt-get 'case "$1" in update) exit "${STANDIN_UPDATE_RC:-0}" ;; install) exit "${STANDIN_INSTALL_RC:-0}" ;; esac'
# sudo runs the stand-ins it is given and only records anything else (sed
# and tee on /etc/locale.gen), so nothing of the machine changes.
standin sudo 'if [ -x "$(dirname "$0")/$1" ]; then exec "$@"; fi; cat >/dev/null; exit 0'
standin id '[ "$1" = -u ] && echo "${STANDIN_UID:-1000}"'
standin locale '[ "$1" = -a ] && printf "C\nC.utf8\nPOSIX\n%s" "${STANDIN_LOCALES:-}"'
standin locale-gen 'exit "${STANDIN_LOCALEGEN_RC:-0}"'
standin lpstat 'case "$1" in -p) exit "${STANDIN_QUEUE_RC:-1}" ;; -r) echo "scheduler is running" ;; esac'
standin lpadmin 'exit 0'
standin cupsd 'exit 0'
# cmake --build build-tsan stands for a long build: ten steps of a second
# each, every one recording the priority it ran at and skipped once done, as
# ninja skips what it has built.
standin cmake '
case "$*" in
  *"--build build-tsan"*)
    for i in 1 2 3 4 5 6 7 8 9 10; do
      [ -e "$STANDIN_STATE/step$i" ] && continue
      echo "tsan step $i nice $(nice)" >>"$STANDIN_LOG"
      sleep 1
      touch "$STANDIN_STATE/step$i"
    done ;;
esac
exit 0'
# ctest returns once the ThreadSanitizer build has done its first step (at
# most a minute later), so that the test runs end while it still builds.
standin ctest 'for i in $(seq 600); do [ -e "$STANDIN_STATE/step1" ] && break; sleep 0.1; done'
# A PATH without sudo: the stand-ins and the few tools the scripts use.
MINBIN=$WORK/minbin
mkdir -p "$MINBIN"
for t in bash env sed tr cat grep awk sort dirname sleep id; do
  [ -e "$BIN/$t" ] || ln -s "$(command -v "$t")" "$MINBIN/$t"
done

# A copy of the checkout's scripts, with stand-ins for the programs run.sh
# builds and starts.
TREE=$WORK/tree
mkdir -p "$TREE/scripts" "$TREE/build/app" "$TREE/build/downloader"
cp "$SRC/scripts/deps.sh" "$SRC/scripts/run.sh" "$SRC/scripts/test.sh" "$TREE/scripts/"
for p in app/Quillet downloader/QuilletDownLoad; do
  printf '#!/usr/bin/env bash\necho "%s $*" >>"$STANDIN_LOG"\n' "$(basename "$p")" >"$TREE/build/$p"
  chmod +x "$TREE/build/$p"
done

# The package lists, read from deps.sh itself: which packages each command
# asks dpkg-query about.
asked() {  # asked [--tests]: the packages deps.sh asks dpkg-query about
  : >"$WORK/log"
  echo '*' >"$WORK/installed"
  STANDIN_LOG=$WORK/log STANDIN_INSTALLED=$WORK/installed STANDIN_LOCALES=de_DE.utf8 STANDIN_QUEUE_RC=0 \
    PATH="$BIN:$PATH" bash "$TREE/scripts/deps.sh" "$@" >/dev/null 2>&1
  # "dpkg-query -W -f=FORMAT PKG...": the words after the format, which ends
  # with a new line.
  sed -n 's/^dpkg-query -W -f=.*\\n //p' "$WORK/log" | tr ' ' '\n' | sort
}
RUN_PKGS=$(asked)
ALL_PKGS=$(asked --tests)
[ -n "$RUN_PKGS" ] || { case=lists; fail "deps.sh asked dpkg-query about no package"; }
TEST_ONLY=$(comm -13 <(echo "$RUN_PKGS") <(echo "$ALL_PKGS"))

# run CMD...: runs a command of the copy with the stand-ins; sets $rc, $out
# (stdout and stderr) and $log (what the stand-ins were asked).
run() {
  : >"$WORK/log"
  out=$(cd "$TREE" && STANDIN_LOG=$WORK/log STANDIN_INSTALLED=$WORK/installed PATH="$BIN:$PATH" \
    env "${ENVS[@]}" "$@" 2>&1)
  rc=$?
  log=$(cat "$WORK/log")
}
installed_by() {  # the packages handed to "apt-get install", sorted
  sed -n 's/^apt-get install .*--no-install-recommends //p' <<<"$log" | tr ' ' '\n' | sed '/^$/d' | sort
}
expect_rc() { [ "$rc" = "$1" ] || fail "exit status $rc, expected $1; output: $out"; }
expect_out() { grep -qF -- "$1" <<<"$out" || fail "the output does not say '$1': $out"; }
expect_log() { grep -qE -- "$1" <<<"$log" || fail "no call matching '$1'; calls: $log"; }
expect_no_log() { ! grep -qE -- "$1" <<<"$log" || fail "an unexpected call matching '$1'; calls: $log"; }

# --- cases ----------------------------------------------------------------
case="the test tools are not in the programs' set"
for t in clang-14 xvfb xdotool qpdf imagemagick libgtest-dev cups-daemon; do
  grep -qx "$t" <<<"$RUN_PKGS" && fail "$t is installed by the first command"
  grep -qx "$t" <<<"$TEST_ONLY" || fail "$t is not installed by the test command"
done

case="fresh machine, first command"
: >"$WORK/installed"
ENVS=(STANDIN_UID=1000)
run bash scripts/deps.sh
expect_rc 0
[ "$(installed_by)" = "$RUN_PKGS" ] || fail "installed: $(installed_by | tr '\n' ' ')"
expect_log '^sudo apt-get update'
expect_out "Installing $(wc -l <<<"$RUN_PKGS") Debian packages"
expect_no_log '^(locale-gen|lpadmin|cupsd)'

case="fresh machine, test command"
run bash scripts/deps.sh --tests
expect_rc 0
[ "$(installed_by)" = "$ALL_PKGS" ] || fail "installed: $(installed_by | tr '\n' ' ')"
expect_log '^locale-gen'
expect_log '^lpadmin -p QuilletPDF '
expect_out "de_DE.UTF-8"

case="two packages missing, one of them removed with its configuration kept"
printf '%s\n' $ALL_PKGS | grep -vx -e qt6-base-dev -e libsane-dev >"$WORK/installed"
echo "libsane-dev deinstall ok config-files" >>"$WORK/installed"
ENVS=(STANDIN_UID=1000 STANDIN_LOCALES=de_DE.utf8 STANDIN_QUEUE_RC=0)
run bash scripts/deps.sh --tests
expect_rc 0
[ "$(installed_by | tr '\n' ' ')" = "libsane-dev qt6-base-dev " ] || fail "installed: $(installed_by | tr '\n' ' ')"

case="everything there"
echo '*' >"$WORK/installed"
run bash scripts/deps.sh --tests
expect_rc 0
expect_no_log '^(apt-get|sudo|locale-gen|lpadmin|cupsd)'
[ -z "$out" ] || fail "said something: $out"

case="as root: no sudo"
: >"$WORK/installed"
ENVS=(STANDIN_UID=0)
run bash scripts/deps.sh
expect_rc 0
expect_log '^apt-get install'
expect_no_log '^sudo'

case="apt-get install fails"
ENVS=(STANDIN_UID=1000 STANDIN_INSTALL_RC=100)
run bash scripts/deps.sh
expect_rc 1
expect_out "'apt-get install' failed"

case="apt-get update fails"
ENVS=(STANDIN_UID=1000 STANDIN_UPDATE_RC=100)
run bash scripts/deps.sh
expect_rc 1
expect_out "'apt-get update' failed"
expect_no_log '^apt-get install'

case="locale-gen fails"
echo '*' >"$WORK/installed"
ENVS=(STANDIN_UID=1000 STANDIN_LOCALEGEN_RC=1 STANDIN_QUEUE_RC=0)
run bash scripts/deps.sh --tests
expect_rc 1
expect_out "de_DE.UTF-8"

case="not root and no sudo"
: >"$WORK/installed"
ENVS=(STANDIN_UID=1000 PATH="$MINBIN")
mv "$BIN/sudo" "$WORK/sudo.off"
: >"$WORK/log"
out=$(cd "$TREE" && env STANDIN_LOG="$WORK/log" STANDIN_INSTALLED="$WORK/installed" STANDIN_UID=1000 \
  PATH="$BIN:$MINBIN" bash scripts/deps.sh 2>&1)
rc=$?
log=$(cat "$WORK/log")
mv "$WORK/sudo.off" "$BIN/sudo"
expect_rc 1
expect_out "run this command as root"
expect_no_log '^apt-get'

case="run.sh on a fresh machine"
: >"$WORK/installed"
ENVS=(STANDIN_UID=1000 DISPLAY=:0 QT_QPA_PLATFORM=)
run bash scripts/run.sh --some-argument
expect_rc 0
[ "$(installed_by)" = "$RUN_PKGS" ] || fail "installed: $(installed_by | tr '\n' ' ')"
expect_log '^cmake -S \. -B build .*-DQUILLET_TESTS=OFF'
expect_log '^cmake --build build '
expect_log '^QuilletDownLoad'
expect_log '^Quillet --some-argument'
# The order: packages, then the build, then the programs.
order=$(grep -nE '^(apt-get install|cmake --build|Quillet )' <<<"$log" | cut -d: -f1 | tr '\n' ' ')
[ "$order" = "$(grep -nE '^apt-get install' <<<"$log" | cut -d: -f1) $(grep -nE '^cmake --build' <<<"$log" | cut -d: -f1) $(grep -nE '^Quillet ' <<<"$log" | cut -d: -f1) " ] ||
  fail "order of the steps: $log"

case="run.sh when apt-get fails"
ENVS=(STANDIN_UID=1000 DISPLAY=:0 STANDIN_INSTALL_RC=100)
run bash scripts/run.sh
[ "$rc" != 0 ] || fail "exit status 0"
expect_out "'apt-get install' failed"
expect_no_log '^(cmake|Quillet)'

case="run.sh without a display"
ENVS=(STANDIN_UID=1000 DISPLAY= WAYLAND_DISPLAY= QT_QPA_PLATFORM=)
run bash scripts/run.sh
expect_rc 2
expect_out "needs a graphical display"
expect_no_log '^(apt-get|cmake|Quillet)'

case="test.sh: what the low-priority build has not built when the tests end is built at the command's priority"
echo '*' >"$WORK/installed"
mkdir -p "$WORK/state"
base=$(nice)
ENVS=(STANDIN_UID=1000 STANDIN_LOCALES=de_DE.utf8 STANDIN_QUEUE_RC=0 STANDIN_STATE="$WORK/state")
run bash scripts/test.sh
expect_rc 0
expect_log '^tsan step 1 nice ([0-9]+)$'
[ "$(sed -n 's/^tsan step 1 nice //p' <<<"$log")" -gt "$base" ] || [ "$base" -ge 19 ] ||
  fail "the build did not begin at a lower priority: $log"
expect_log "^tsan step 10 nice $base\$"
expect_out "build tsan (the rest)"

if [ "$failures" -gt 0 ]; then
  echo "$failures failures"
  exit 1
fi
echo "all cases passed"
