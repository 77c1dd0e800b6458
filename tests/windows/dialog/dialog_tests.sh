#!/usr/bin/env bash
# The failure dialog under Wine's null display driver: a GUI build whose
# module needs a DLL that its payload lacks, started without standard
# handles, shows one dialog with the line and the missing DLL's name and
# ends with 2 once it is answered; with its output redirected it shows none
# and ends without waiting.
#   dialog_tests.sh PREFIX DRIVER.exe LAUNCHER.exe TITLE
# PREFIX is a prefix of this test's own. Run it from a scratch directory.
set -u
prefix=$1 driver=$2 launcher=$3 title=$4
export WINEPREFIX=$prefix WINEDEBUG=-all WINEDLLOVERRIDES="mscoree,mshtml=" DISPLAY=
"$(dirname "$0")/../null-display-prefix" "$prefix"
trap 'wineserver -k 2>/dev/null' EXIT
failed=0
check() {  # check WHAT OUTPUT PATTERN: the output holds a line matching PATTERN
    if ! grep -qE -- "$3" <<<"$2"; then
        echo "FAIL: $1: no line matches '$3' in:"
        printf '%s\n' "$2"
        failed=1
    fi
}
refuse() {  # refuse WHAT OUTPUT PATTERN: no line matches PATTERN
    if grep -qE -- "$3" <<<"$2"; then
        echo "FAIL: $1: a line matches '$3' in:"
        printf '%s\n' "$2"
        failed=1
    fi
}

answered=$(wine "$driver" answer "$(winepath -w "$launcher")" "$title" 2>&1 | tr -d '\r')
echo "$answered"
check "one dialog" "$answered" '^dialogs=1$'
check "the line in the dialog" "$answered" '^text=Error, load DLL\. \(\[Error 126\] .*\)$'
check "the missing DLL named" "$answered" 'absent_helper\.dll'
check "the launcher waits for the answer" "$answered" '^waits=1$'
check "the status once answered" "$answered" '^status=2$'

redirected=$(wine "$driver" redirected "$(winepath -w "$launcher")" "$title" 2>&1 | tr -d '\r')
echo "$redirected"
check "no dialog when redirected" "$redirected" '^dialogs=0$'
check "the status when redirected" "$redirected" '^status=2$'
check "the line on the stream" "$redirected" '^output=Error, load DLL\. \(\[Error 126\] '
refuse "the line stays the one scripts read" "$redirected" 'absent_helper'
exit "$failed"
