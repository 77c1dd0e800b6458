#!/usr/bin/env bash
# Fills an application directory with many small files for the stop tests:
#   make_many_files.sh DIR MODULE.dll DIRECTORIES FILES_PER_DIRECTORY
# DIR gets the module as app.dll and dNN\fNNN.txt files of about 1 KiB.
set -eu
dir=$1 module=$2 directories=$3 files=$4
rm -rf "$dir"
mkdir -p "$dir"
cp "$module" "$dir/app.dll"
line=$(printf '%01024d' 0)
for ((d = 0; d < directories; d++)); do
    sub=$(printf '%s/d%02d' "$dir" "$d")
    mkdir -p "$sub"
    for ((f = 0; f < files; f++)); do
        printf '%s %d %d\n' "$line" "$d" "$f" >"$(printf '%s/f%03d.txt' "$sub" "$f")"
    done
done
