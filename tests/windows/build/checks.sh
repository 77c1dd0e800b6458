# Sourced by the shell tests of built executables (build_tests.sh and the
# package tests): failure lines naming $case_name, got/want comparisons, and
# what the fixture app prints of the files beside it.

empty_sha256=e3b0c44298fc1c149afbf4c8996fb92427ae41e4649b934ca495991b7852b855

# The output files of the Windows program that the case ran last, shown
# with every failure after it.
shown_output=()

fail() {
    echo "FAIL ($case_name): $*" >&2
    local file
    for file in "${shown_output[@]}"; do
        printf '=== %s:\n%s\n' "$file" "$(tr -d '\r' <"$file")" >&2
    done
    exit 1
}

# Shows got and want side by side when they differ.
expect_same() {
    local what=$1 got=$2 want=$3
    if [ "$got" != "$want" ]; then
        diff <(printf '%s\n' "$want") <(printf '%s\n' "$got") >&2 || true
        fail "$what differs (< want, > got)"
    fi
}

# Path relative to the fixture with backslashes, size and SHA-256 of every
# file, and the marker of every empty directory, as the fixture app prints them.
fixture_listing() {
    local dir=$1 path
    (
        cd "$dir"
        find . -type f -printf '%P\n' | while IFS= read -r path; do
            printf 'file %s %s %s\n' "${path//\//\\}" "$(stat -c %s "$path")" "$(sha256sum <"$path" | cut -d' ' -f1)"
        done
        find . -mindepth 1 -type d -empty -printf '%P\n' | while IFS= read -r path; do
            printf 'file %s\\.keep_dir.txt 0 %s\n' "${path//\//\\}" "$empty_sha256"
        done
    ) | LC_ALL=C sort
}
