# Sourced by the scripts that run Windows programs: a display and a Wine prefix.
# Wine speaks code page 936 only under a Chinese locale.
export LANG=zh_CN.UTF-8 LC_ALL=zh_CN.UTF-8
export WINEDEBUG=-all
export WINEDLLOVERRIDES="winemenubuilder.exe=d;mscoree=d;mshtml=d"
WINE=/usr/lib/wine/wine64
WINESERVER=/usr/lib/wine/wineserver64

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

# wine_fresh_prefix: a new, initialised prefix for this run.
wine_fresh_prefix() {
  WINEPREFIX=$(mktemp -d /tmp/mksetup-wine.XXXXXX)
  export WINEPREFIX
  "$WINE" wineboot -i >/dev/null 2>&1 || true
  # Keep one wineserver alive for the whole run, so each program starts fast.
  "$WINESERVER" -p >/dev/null 2>&1 || true
}

wine_cleanup() {
  if [ -n "${WINEPREFIX:-}" ]; then
    "$WINESERVER" -k >/dev/null 2>&1 || true
    case $WINEPREFIX in /tmp/mksetup-wine.*) rm -rf "$WINEPREFIX" ;; esac
  fi
  [ -n "${WINE_XVFB_PID:-}" ] && kill "$WINE_XVFB_PID" 2>/dev/null || true
}
