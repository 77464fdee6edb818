#!/bin/sh
# $BROWSER of the `vx oss login` test: a headless Chromium with a fresh
# profile ($VX_TEST_BROWSER_PROFILE) whose DevTools port the driver uses. It
# accepts the test authorization server's self-signed certificate. As root
# Chromium's own sandbox is turned off.
set -eu
profile="$VX_TEST_BROWSER_PROFILE"
set -- --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync --ignore-certificate-errors --remote-debugging-port=0 --user-data-dir="$profile" "$1"
if [ "$(id -u)" = 0 ]; then set -- --no-sandbox "$@"; fi
setsid chromium "$@" >"$profile.log" 2>&1 &
echo $! >"$profile.pid"
