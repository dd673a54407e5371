#!/usr/bin/env bash
# Runs one GUI test program on a fresh Xvfb display (1600 x 1200, 24 bits)
# with a HOME and working folder of its own, removed afterwards.
set -euo pipefail
home=$(mktemp -d /tmp/vantrel_gui_XXXXXX)
trap 'rm -rf "$home"' EXIT
cd "$home"
export HOME="$home" NO_AT_BRIDGE=1 GDK_BACKEND=x11
unset WAYLAND_DISPLAY
xvfb-run -a -n $((100 + RANDOM % 800)) -s "-screen 0 1600x1200x24" "$@"
