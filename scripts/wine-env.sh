# Sourced by the scripts that run Windows programs: a display and Wine prefixes.
# Wine speaks code page 936 only under a Chinese locale.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
WINE=/usr/lib/wine/wine64
WINE32=/usr/lib/wine/wine  # Debian's wine32:i386: runs the i686 builds
WINESERVER=/usr/lib/wine/wineserver64
WINE_SCRIPTS=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)

# wine_start_display: an Xvfb of our own unless DISPLAY already works.
wine_start_display() {
  if [ -n "${DISPLAY:-}" ] && xdpyinfo >/dev/null 2>&1; then return 0; fi
  local n
  for n in $(seq 90 130); do
    [ -e "/tmp/.X11-unix/X$n" ] || [ -e "/tmp/.X$n-lock" ] && continue
    Xvfb ":$n" -screen 0 1024x768x24 -nolisten tcp >/dev/null 2>&1 &
    WINE_XVFB_PID=$!
    export DISPLAY=":$n"
    for _ in $(seq 50); do xdpyinfo >/dev/null 2>&1 && return 0; sleep 0.1; done
  done
  echo "wine-env: no X display could be started" >&2
  return 1
}

# wine_32bit_runs: succeeds when Wine can start 32-bit programs here; otherwise prints why
# not (one line) and fails.
wine_32bit_runs() {
  "$WINE_SCRIPTS/can-run-32bit" || return 1
  if [ ! -x "$WINE32" ]; then
    echo "Wine's 32-bit loader $WINE32 is missing (scripts/setup installs wine32:i386)"
    return 1
  fi
}

# wine_init_prefix DIR [win32]: an initialised prefix in DIR (64-bit unless win32 is given).
wine_init_prefix() {
  if [ "${2:-}" = win32 ]; then
    WINEPREFIX=$1 WINEARCH=win32 "$WINE32" wineboot -i >/dev/null 2>&1 || true
  else
    WINEPREFIX=$1 "$WINE" wineboot -i >/dev/null 2>&1 || true
  fi
}

# wine_keep_server DIR: one wineserver alive for the prefix until wine_cleanup, so each
# program starts fast.
wine_keep_server() { WINEPREFIX=$1 "$WINESERVER" -p >/dev/null 2>&1 || true; }

# wine_fresh_prefix: a new, initialised 64-bit prefix for this run (WINEPREFIX).
wine_fresh_prefix() {
  WINEPREFIX=$(mktemp -d /tmp/mksetup-wine.XXXXXX)
  export WINEPREFIX
  wine_init_prefix "$WINEPREFIX"
  wine_keep_server "$WINEPREFIX"
}

# wine_fresh_prefix32: a new, initialised prefix of a 32-bit Windows (WINEPREFIX32), where
# wine-run starts the programs of tests that ask for it (MKSETUP_WINE_ARCH=win32).
wine_fresh_prefix32() {
  WINEPREFIX32=$(mktemp -d /tmp/mksetup-wine32.XXXXXX)
  export WINEPREFIX32
  wine_init_prefix "$WINEPREFIX32" win32
  wine_keep_server "$WINEPREFIX32"
}

# wine_run_to_end LOADER PROGRAM [ARGUMENTS...]: runs the program and hands on its output once
# it has ended, with its exit status. The output goes through files: a process Wine starts
# on the program's behalf (a desktop's window process, a service) can inherit its standard
# output and outlive it, and a caller reading a pipe to its end (ctest) would then wait for
# that process instead of the program.
wine_run_to_end() {
  local output errors status=0
  output=$(mktemp) errors=$(mktemp)
  "$@" >"$output" 2>"$errors" || status=$?
  cat "$output"
  cat "$errors" >&2
  rm -f "$output" "$errors"
  return "$status"
}

wine_cleanup() {
  local prefix
  for prefix in "${WINEPREFIX:-}" "${WINEPREFIX32:-}"; do
    [ -n "$prefix" ] || continue
    WINEPREFIX=$prefix "$WINESERVER" -k >/dev/null 2>&1 || true
    case $prefix in /tmp/mksetup-wine.* | /tmp/mksetup-wine32.*) rm -rf "$prefix" ;; esac
  done
  [ -n "${WINE_XVFB_PID:-}" ] && kill "$WINE_XVFB_PID" 2>/dev/null || true
}
