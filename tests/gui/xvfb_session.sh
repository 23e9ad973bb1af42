#!/bin/sh
# Runs a command on a private X display with a private D-Bus session bus and runtime folder, then tears all of it
# down. Exit status: the command's. Usage: xvfb_session.sh COMMAND [ARG...]
set -eu

if [ "$#" -eq 0 ]; then
  echo "usage: $0 COMMAND [ARG...]" >&2
  exit 2
fi

work=$(mktemp -d "${TMPDIR:-/tmp}/zb-xvfb.XXXXXX")
chmod 700 "$work"
xvfb_pid=
cleanup() {
  if [ -n "$xvfb_pid" ]; then
    kill "$xvfb_pid" 2>/dev/null || true
    wait "$xvfb_pid" 2>/dev/null || true
  fi
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

# -displayfd picks a free display, so parallel sessions do not collide.
Xvfb -displayfd 3 -screen 0 1280x1024x24 -nolisten tcp 3>"$work/display" 2>"$work/xvfb.log" &
xvfb_pid=$!
i=0
while [ ! -s "$work/display" ]; do
  i=$((i + 1))
  if [ "$i" -gt 100 ] || ! kill -0 "$xvfb_pid" 2>/dev/null; then
    echo "Xvfb did not start:" >&2
    cat "$work/xvfb.log" >&2
    exit 1
  fi
  sleep 0.05
done
DISPLAY=":$(head -n1 "$work/display")"
export DISPLAY

mkdir -m 700 "$work/runtime"
XDG_RUNTIME_DIR="$work/runtime"
export XDG_RUNTIME_DIR
QT_QPA_PLATFORM=xcb
export QT_QPA_PLATFORM

status=0
dbus-run-session -- "$@" || status=$?
exit "$status"
