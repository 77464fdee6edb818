#!/bin/sh
# $BROWSER of the end-to-end sign-in: a headless Chromium with a fresh
# profile ($VX_TEST_BROWSER_PROFILE) whose DevTools port the test's driver
# connects to. Chromium's own sandbox needs an unprivileged user: as root it
# is turned off. It runs in a process group of its own for the test to end.
set -eu
profile="$VX_TEST_BROWSER_PROFILE"
set -- --headless --disable-gpu --no-first-run --disable-background-networking --disable-component-update \
  --disable-sync --remote-debugging-port=0 --user-data-dir="$profile" "$1"
if [ "$(id -u)" = 0 ]; then set -- --no-sandbox "$@"; fi
setsid chromium "$@" >"$profile.log" 2>&1 &
echo $! >"$profile.pid"
