#!/usr/bin/env bash
# The end of the session under Wine with the GUI build: the launcher's
# hidden window receives WM_QUERYENDSESSION and WM_ENDSESSION from
# "wineboot --end-session", stops the run and deletes the target directory.
#   session_end.sh PREFIX LAUNCHER.exe
# PREFIX is a prefix of this test's own (the end of the session ends every
# program in it) with Wine's null display driver, so that windows can be
# made without a display. Run it from a scratch directory (in-scratch-directory).
set -u
prefix=$1 launcher=$2
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
"$(dirname "$0")/../null-display-prefix" "$prefix"
trap 'wineserver -k 2>/dev/null' EXIT
ZT_BEHAVIOUR=sleep:60000 wine "$launcher" >out.txt 2>err.txt &
runner=$!
for ((i = 0; i < 600; i++)); do
    grep -q '^ready' out.txt 2>/dev/null && break
    sleep 0.1
done
directory=$(sed -n 's/^module_dir=//p' out.txt | tr -d '\r')
if [ -z "$directory" ]; then
    echo "the application did not start:"; cat out.txt err.txt
    exit 1
fi
unix_directory=$(winepath -u "$directory" 2>/dev/null)
[ -d "$unix_directory" ] || { echo "no target directory at $unix_directory"; exit 1; }
wineboot --end-session
ended=0
for ((i = 0; i < 300; i++)); do
    if ! kill -0 "$runner" 2>/dev/null; then ended=1; break; fi
    sleep 0.1
done
wait "$runner"
status=$?
echo "directory=$directory"
echo "ended=$ended"
echo "status=$status"
if [ -d "$unix_directory" ]; then echo "gone=0"; ls -la "$unix_directory"; else echo "gone=1"; fi
[ "$ended" = 1 ] && [ ! -d "$unix_directory" ] && [ "$status" != 0 ]
