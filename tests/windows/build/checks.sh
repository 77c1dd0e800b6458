# Sourced by the shell tests of built executables (build_tests.sh and the
# package tests): failure lines naming $case_name, got/want comparisons, and
# what the fixture app prints of the files beside it, and the build tests' fixture.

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

# The build tests' fixture, its module a copy of $fixture_app: nested
# directories, an empty one, zero-size files, a file of more than one unpack
# chunk, random bytes that deflate does not shrink, and names whose UTF-16
# order differs from their byte order (the clef is a surrogate pair, below
# U+FFEE in UTF-16).
make_fixture() {
    local dir=$1
    rm -rf "$dir"
    mkdir -p "$dir/empty" "$dir/sub/deeper/more" "$dir/sub2"
    cp "$fixture_app" "$dir/fixture_app.dll"
    printf 'alpha\n' >"$dir/a.txt"
    printf 'Bravo\r\n' >"$dir/B.txt"
    : >"$dir/zero.bin"
    head -c 100000 /dev/urandom >"$dir/big.bin"
    printf 'u' >"$dir/ünïcode.txt"
    printf 'clef' >"$dir/𝄞.txt"
    printf 'circle' >"$dir/￮.txt"
    printf 'c' >"$dir/sub/c.txt"
    head -c 32769 /dev/urandom >"$dir/sub/deeper/d.bin"
    printf 'e' >"$dir/sub/deeper/more/e.txt"
    : >"$dir/sub2/f.txt"
}
