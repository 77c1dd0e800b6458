#!/usr/bin/env bash
# The splash under Wine's null display driver, watched by splash_watch:
#   splash.sh PREFIX splash_watch.exe SLOW.exe CACHED.exe
# PREFIX is a prefix of this test's own with the null display driver (made
# here when missing). SLOW.exe unpacks 3,000 files before its application
# shows its window; CACHED.exe is a cached build, whose second start is warm.
# Run it from a scratch directory (in-scratch-directory).
set -u
prefix=$1 watch=$2 slow=$3 cached=$4
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
"$(dirname "$0")/../null-display-prefix" "$prefix"
trap 'wineserver -k 2>/dev/null' EXIT
failed=0

value() { sed -n "s/^$1=//p" "$2" | tr -d '\r' | head -n 1; }
fail() { echo "FAIL: $1"; failed=1; }
show() { echo "--- $1:"; cat "$2"; }

# The slow first start: the splash, of the image's size, comes before the
# application's window and is gone within a second after it.
wine "$watch" "$slow" >slow.txt 2>&1
show "slow first start" slow.txt
first=$(value splash_first slow.txt) last=$(value splash_last slow.txt) app=$(value app_first slow.txt)
[ "$(value status slow.txt)" = 0 ] || fail "the slow start did not end with 0"
if [ -z "$first" ] || [ -z "$app" ]; then
    fail "no splash or no application window seen"
else
    [ "$(value splash_size slow.txt)" = 320x200 ] || fail "the splash is not the image's 320 x 200"
    [ "$first" -lt "$app" ] || fail "the splash came at $first ms, not before the window at $app ms"
    [ "$first" -ge 250 ] || fail "the splash came at $first ms, before its delay"
    [ $((last - app)) -lt 1000 ] || fail "the splash stayed until $last ms, over a second after the window at $app ms"
fi
[ "$(value focus_taken slow.txt)" = 0 ] || fail "the splash took the focus"

# The application's event closes it before its window comes.
ZT_HIDE_SPLASH=1 ZT_HIDE_WAIT_MS=2000 wine "$watch" "$slow" >hidden.txt 2>&1
show "slow start, hidden by the application" hidden.txt
last=$(value splash_last hidden.txt) app=$(value app_first hidden.txt)
grep -q '^hide_event=set' hidden.txt || fail "the application could not set the event"
if [ -z "$last" ] || [ -z "$app" ]; then
    fail "no splash or no application window seen"
else
    [ $((app - last)) -ge 1000 ] || fail "the splash stayed until $last ms, the window came at $app ms"
fi

# A warm cached start shows nothing: the first start fills the cache.
wine "$watch" "$cached" >cold.txt 2>&1
wine "$watch" "$cached" >warm.txt 2>&1
show "cached, warm start" warm.txt
[ "$(value status warm.txt)" = 0 ] || fail "the warm start did not end with 0"
[ -n "$(value app_first warm.txt)" ] || fail "no application window seen"
grep -q '^splash_seen=0' warm.txt || fail "a warm cached start showed the splash"
exit $failed
