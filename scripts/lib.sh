# What every script here starts with: sourced, never run.
#
#   . "$(dirname "$0")/../scripts/lib.sh"       (or the path from the script's own folder)
#
# Sets -euo pipefail (a script that counts failures itself says `set +e` after it), and
# gives:
#   SETUP_ROOT              the repository's root
#   SETUP_BUILD_ROOT        where the presets build: $SETUP_ROOT/build/<preset>
#   SETUP_NATIVE_MKSETUP    the native mksetup       (preset native)
#   SETUP_STUB32            the i686 stub            (preset win32)
#   SETUP_STUB64            the x86_64 stub          (preset win64)
#   say MESSAGE...          "SCRIPT: MESSAGE" on stdout
#   die MESSAGE...          "SCRIPT: MESSAGE" on stderr, then exit 1
#   build_missing FILE TARGET...
#                           builds TARGET... when FILE is missing (see below)
# The same folders are named for CMake in cmake/preset_outputs.cmake; the presets themselves
# in CMakePresets.json.
set -euo pipefail

SETUP_ROOT=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)
SETUP_BUILD_ROOT=$SETUP_ROOT/build
SETUP_NATIVE_MKSETUP=$SETUP_BUILD_ROOT/native/tools/mksetup/mksetup
SETUP_STUB32=$SETUP_BUILD_ROOT/win32/src/app/setup-stub.exe
SETUP_STUB64=$SETUP_BUILD_ROOT/win64/src/app/setup-stub.exe

setup_script_name=$(basename "$0" .sh)
say() { echo "$setup_script_name: $*"; }
die() {
  echo "$setup_script_name: $*" >&2
  exit 1
}

# build_missing FILE TARGET...: FILE, made when it is missing by configuring and building
# TARGET... with the preset whose folder holds it (build/<preset>/...). Succeeds when FILE is
# there afterwards; otherwise says why on stderr and fails (a file outside the presets'
# folders is never built here: whoever named it must make it).
build_missing() {
  local file preset log
  file=$(realpath -m "$1")
  shift
  [ -e "$file" ] && return 0
  case $file in
    "$SETUP_BUILD_ROOT"/*/*) preset=${file#"$SETUP_BUILD_ROOT"/}; preset=${preset%%/*} ;;
    *) echo "$setup_script_name: $file is missing" >&2; return 1 ;;
  esac
  echo "$setup_script_name: building $* with the $preset preset ($file is missing)"
  log=$(mktemp)
  if ! (cd "$SETUP_ROOT" && cmake --preset "$preset" && cmake --build --preset "$preset" --target "$@") \
      >"$log" 2>&1; then
    tail -n 30 "$log" >&2
    rm -f "$log"
    echo "$setup_script_name: the $preset build of $* failed" >&2
    return 1
  fi
  rm -f "$log"
  [ -e "$file" ] && return 0
  echo "$setup_script_name: the $preset build of $* made no $file" >&2
  return 1
}
