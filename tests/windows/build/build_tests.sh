#!/usr/bin/env bash
# The tests of zabrik-onefile build: executables made from a fixture
# directory through the repo-root wrapper, run under Wine, read back with the
# Windows API and checked byte-wise on the Linux side.
#   build_tests.sh CASE WORK_DIR FIXTURE_APP.dll RESOURCE_CHECKER.exe WINE_PREFIX DYNAMIC_APP.dll
# CASE: runs_windows, runs_console, runs_compressed, refuses_damaged_compressed, resources, reproducible, lists_entries, refuses_bad_input,
# module_extensions, starts_no_program, checks_imports, output_in_app_dir, interrupted.
# The launcher kit comes from ZABRIK_ONEFILE_KIT, which CTest sets to its build tree's launcher-kit.
set -euo pipefail

case_name=$1
work=$2
fixture_app=$3
resource_checker=$4
prefix=$5
dynamic_app=${6:-}

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
. "$here/../launch-failure.sh"
tool=$root/zabrik-onefile
wine_run=$root/tests/windows/wine-start
objdump=x86_64-w64-mingw32-objdump
# shellcheck source=checks.sh
. "$here/checks.sh"

# The payload's names in their documented order.
fixture_order() {
    printf '%s\n' 'fixture_app.dll' 'B.txt' 'a.txt' 'big.bin' 'zero.bin' 'ünïcode.txt' '𝄞.txt' '￮.txt' \
        'empty\.keep_dir.txt' 'sub\c.txt' 'sub\deeper\d.bin' 'sub\deeper\more\e.txt' 'sub2\f.txt'
}

# type/name/language (hex) and code page of every resource leaf as objdump
# sees it, and the time stamps of every directory table.
objdump_resources() {
    "$objdump" -p "$1" | awk '
        /Resource Directory section/ { inside = 1; next }
        !inside { next }
        /Table:/ { match($0, /Time: [0-9a-f]+/); print "table " substr($0, RSTART, RLENGTH) }
        /Entry: ID:/ {
            match($0, /^[0-9a-f]+ +/); depth = RLENGTH
            id = $4; sub(/,$/, "", id); sub(/^0x/, "", id); sub(/^0+/, "", id); if (id == "") id = "0"
            if (depth < 7) type = id; else if (depth < 9) name = id; else language = id
        }
        /Leaf:/ { match($0, /Codepage: [0-9]+/); print "leaf " type "/" name "/" language " " substr($0, RSTART + 10, RLENGTH - 10) }
        /^ *$/ && inside { exit }'
}

coff_time_stamp() {
    local pe_offset
    pe_offset=$(od -An -tu4 -j60 -N4 "$1" | tr -d ' ')
    od -An -tx4 -j$((pe_offset + 8)) -N4 "$1" | tr -d ' '
}

build() {
    "$tool" build "$@" || fail "zabrik-onefile build $* failed"
}

runs() {
    local subsystem=$1 subsystem_id=$2
    shift 2
    make_fixture "$work/app"
    build --app-dir "$work/app" --module fixture_app.dll -o "$work/fixture.exe" --product 'Fixtüre' \
        --version 1.2.3.4 --template '{TEMP}\zbt_{COMPANY}_{PRODUCT}_{VERSION}_{PID}' --subsystem "$subsystem" "$@"
    "$objdump" -p "$work/fixture.exe" | grep "^Subsystem[[:space:]]*0000000$subsystem_id" >/dev/null ||
        fail "the executable does not have subsystem $subsystem_id"
    if [ "$*" = --compress ]; then
        "$tool" list "$work/fixture.exe" | awk '$1 == $2 && $2 > 1000 { stored++ } $2 < $1 { deflated++ }
            END { exit !(stored > 0 && deflated > 0) }' ||
            fail "the executable's entries are not compressed: $("$tool" list "$work/fixture.exe")"
    fi

    local status=0
    (cd "$work" && "$wine_run" "$prefix" fixture.exe 'first arg' 'zweites ä') >"$work/run.out" 2>"$work/run.err" ||
        status=$?
    if [ "$status" -ne 23 ] && is_transient_launch_failure "$status" "$work/run.out" "$work/run.err"; then
        echo "the launcher's own start of its child failed with 1359 (ERROR_INTERNAL_ERROR)," \
            "Wine's transient start failure: $(cat "$work/run.err"); running it once more" >&2
        status=0
        (cd "$work" && "$wine_run" "$prefix" fixture.exe 'first arg' 'zweites ä') >"$work/run.out" 2>"$work/run.err" ||
            status=$?
    fi
    shown_output=("$work/run.out" "$work/run.err")
    [ "$status" -eq 23 ] || fail "the launcher ended with $status instead of the app's 23"
    local output directory temp
    output=$(tr -d '\r' <"$work/run.out")
    directory=$(sed -n 's/^directory //p' <<<"$output")
    temp=$(sed -n 's/^temp //p' <<<"$output")
    # The company defaults to the product; the settings match the version block's.
    local template_start="${temp%\\}\\zbt_Fixtüre_Fixtüre_1.2.3.4_"
    [[ "$directory" == "$template_start"* && "${directory#"$template_start"}" =~ ^[0-9]+$ ]] ||
        fail "the app ran in '$directory', not in '$template_start' followed by the parent's id"
    expect_same "arguments" "$(grep '^argument ' <<<"$output")" $'argument 1 first arg\nargument 2 zweites ä'
    # Beside the app's files, the run's mark, which the launcher holds open
    # sharing only reading while the app runs.
    grep -q '^file \.zabrik-onefile-run 56 ' <<<"$output" || fail "the app found no run mark beside its files"
    expect_same "the unpacked files" "$(grep '^file ' <<<"$output" | grep -v '^file \.zabrik-onefile-run ' | LC_ALL=C sort)" \
        "$(fixture_listing "$work/app")"

    local unix_directory
    unix_directory=$("$wine_run" "$prefix" winepath -u "$directory" 2>"$work/winepath.err" | tr -d '\r') ||
        fail "winepath failed for $directory: $(cat "$work/winepath.err")"
    [ -n "$unix_directory" ] || fail "winepath gave no path for $directory"
    [ ! -e "$unix_directory" ] || fail "the target directory $unix_directory is still there"
}

resources() {
    make_fixture "$work/app"
    # The default icon's headers with pixels of its own, so the icon that comes back is this one.
    { head -c 62 "$root/resources/default.ico"; head -c 67584 /dev/urandom; } >"$work/custom.ico"
    local company='Zäbrik & "Söhne" <Ltd>' product='Prüfstand 𝄞' copyright='© 2024 \ all rights'
    build --app-dir "$work/app" --module fixture_app.dll -o "$work/checked.exe" --company "$company" \
        --product "$product" --version 2.10.300.65535 --copyright "$copyright" --manifest-name 'Zabrik.Test.Checker' \
        --icon "$work/custom.ico"
    "$tool" pack --app-dir "$work/app" --module fixture_app.dll -o "$work/payload.bin" || fail "pack failed"

    local report status=0
    (cd "$work" && "$wine_run" "$prefix" "$resource_checker" checked.exe) >"$work/checker.out" 2>"$work/checker.err" ||
        status=$?
    shown_output=("$work/checker.out" "$work/checker.err")
    [ "$status" -eq 0 ] || fail "the resource checker ended with $status"
    report=$(tr -d '\r' <"$work/checker.out")
    local manifest='<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0"><assemblyIdentity type="win32" name="Zabrik.Test.Checker" version="1.0.0.0"/><compatibility xmlns="urn:schemas-microsoft-com:compatibility.v1"><application><supportedOS Id="{e2011457-1546-43c5-a5fe-008deee3d3f0}"/><supportedOS Id="{35138b9a-5d96-4fbd-8e2d-a2440225f93a}"/><supportedOS Id="{4a2f28e3-53b9-4441-ba9c-d69d4a4a6e38}"/><supportedOS Id="{1f676c76-80e1-4239-95bb-83d0f6d0da78}"/><supportedOS Id="{8e0f7a12-bfb3-4fe8-b9a5-48fd50a15a9a}"/></application></compatibility><application xmlns="urn:schemas-microsoft-com:asm.v3"><windowsSettings><longPathAware xmlns="http://schemas.microsoft.com/SMI/2016/WindowsSettings">true</longPathAware></windowsSettings></application><dependency><dependentAssembly><assemblyIdentity type="win32" name="Microsoft.Windows.Common-Controls" version="6.0.0.0" processorArchitecture="*" publicKeyToken="6595b64144ccf1df" language="*"/></dependentAssembly></dependency><trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges><requestedExecutionLevel level="asInvoker" uiAccess="false"/></requestedPrivileges></security></trustInfo></assembly>'
    local want
    want=$(
        cat <<WANT
fixed signature=feef04bd structure=10000 file=2.10.300.65535 product=2.10.300.65535 mask=3f flags=0 os=4 type=1 subtype=0 date=0.0
translation 804 4b0 entries=1
string CompanyName=$company
string ProductName=$product
string FileDescription=$product
string LegalCopyright=$copyright
string ProductVersion=2.10.300.65535
string FileVersion=2.10.300.65535
string OriginalFilename=$product.exe
string InternalName=$product
order StringFileInfo 080404B0: CompanyName ProductName FileDescription LegalCopyright ProductVersion FileVersion OriginalFilename InternalName VarFileInfo Translation:
icon size=67624 header=40 width=128 height=256 bits=32 sha256=$(tail -c +23 "$work/custom.ico" | sha256sum | cut -d' ' -f1)
group size=20 type=1 count=1 entry=128x128,colors=0,planes=1,bits=32,bytes=67624,id=1
manifest $manifest
payload size=$(stat -c %s "$work/payload.bin")
WANT
    )
    expect_same "the resources read back" "$(grep -v '^checksum ' <<<"$report")" "$want"
    local checksum
    checksum=$(sed -n 's/^checksum header=\([0-9a-f]*\) computed=\([0-9a-f]*\)$/\1 \2/p' <<<"$report")
    read -r header computed <<<"$checksum"
    [ -n "$checksum" ] && [ "$header" = "$computed" ] && [ "$header" != 0 ] ||
        fail "the image checksum is wrong: ${checksum:-none}"

    expect_same "the resource entries" "$(objdump_resources "$work/checked.exe" | sort -u)" \
        "$(printf '%s\n' 'leaf 10/1/0 1252' 'leaf 18/1/0 1252' 'leaf 3/1/0 1252' 'leaf a/1b/0 1252' 'leaf e/1/0 1252' \
            'table Time: 00000000')"
    expect_same "the file header's time stamp" "$(coff_time_stamp "$work/checked.exe")" 00000000

    # --language moves the string table and the translation; the strings stay.
    build --app-dir "$work/app" --module fixture_app.dll -o "$work/english.exe" --product "$product" --language 0x0409
    (cd "$work" && "$wine_run" "$prefix" "$resource_checker" english.exe) >"$work/checker.out" 2>"$work/checker.err" ||
        fail "the resource checker ended with $? for --language"
    report=$(tr -d '\r' <"$work/checker.out")
    expect_same "the version block of --language 0x0409" "$(grep -E '^(translation|order|string ProductName)' <<<"$report")" \
        "$(printf '%s\n' 'translation 409 4b0 entries=1' "string ProductName=$product" \
            'order StringFileInfo 040904B0: CompanyName ProductName FileDescription LegalCopyright ProductVersion FileVersion OriginalFilename InternalName VarFileInfo Translation:')"
}

reproducible() {
    make_fixture "$work/app-one"
    rm -rf "$work/app-two" "$work/one" "$work/two"
    cp -a "$work/app-one" "$work/app-two"
    mkdir -p "$work/one" "$work/two"
    local options=(--module fixture_app.dll --company Zabrik --copyright '(c) Zabrik' --template '{TEMP}\r_{PID}')
    # Different places, times and SOURCE_DATE_EPOCH values: none of them may show in the image.
    (cd "$work/one" && SOURCE_DATE_EPOCH=1 build --app-dir ../app-one "${options[@]}" -o same.exe)
    (cd "$work" && SOURCE_DATE_EPOCH=2000000000 build --app-dir app-two "${options[@]}" -o two/same.exe)
    cmp "$work/one/same.exe" "$work/two/same.exe" || fail "two builds of the same inputs differ"
}

lists_entries() {
    make_fixture "$work/app"
    build --app-dir "$work/app" --module fixture_app.dll -o "$work/listed.exe"
    "$tool" pack --app-dir "$work/app" --module fixture_app.dll -o "$work/payload.bin" || fail "pack failed"

    local want name unix_name
    want=$(fixture_order | while IFS= read -r name; do
        unix_name=${name//\\//}
        [[ "$unix_name" == */.keep_dir.txt ]] && size=0 || size=$(stat -c %s "$work/app/$unix_name")
        printf '%12d %s\n' "$size" "$name"
    done)
    expect_same "list of the executable" "$("$tool" list "$work/listed.exe")" "$want"
    expect_same "list of the payload file" "$("$tool" list "$work/payload.bin")" "$want"

    # The resource data, found through objdump's view of the image, is the payload file byte for byte.
    local image_base rsrc_address rsrc_offset leaf_address leaf_size
    image_base=$("$objdump" -p "$work/listed.exe" | awk '$1 == "ImageBase" { print $2 }')
    read -r rsrc_address rsrc_offset < <("$objdump" -h "$work/listed.exe" | awk '$2 == ".rsrc" { print $4, $6 }')
    read -r leaf_address leaf_size < <(objdump_leaf_of_payload "$work/listed.exe")
    local offset=$((0x$leaf_address - (0x$rsrc_address - 0x$image_base) + 0x$rsrc_offset))
    [ "$((0x$leaf_size))" -eq "$(stat -c %s "$work/payload.bin")" ] || fail "resource 27 has the wrong size"
    cmp --ignore-initial="$offset:0" --bytes=$((0x$leaf_size)) "$work/listed.exe" "$work/payload.bin" ||
        fail "resource 27 is not the payload that pack writes"
}

# A compressed executable with one byte of a stored entry's data changed
# (big.bin's random bytes do not shrink, so its data lies as it is in the
# payload), or one of its name: the launcher writes it, finds its checksum
# wrong, deletes what it wrote and reports the damage.
refuses_damaged_compressed() {
    make_fixture "$work/app"
    build --app-dir "$work/app" --module fixture_app.dll -o "$work/good.exe" --compress --template '{TEMP}\zbd_{PID}'
    "$tool" pack --app-dir "$work/app" --module fixture_app.dll -o "$work/payload.bin" --compress || fail "pack failed"
    # Entries before big.bin: name units and terminator, 20 bytes of fields, the stored data.
    local offset=3 size stored name
    while read -r size stored name; do
        [ "$name" = big.bin ] && break
        offset=$((offset + 2 * (${#name} + 1) + 20 + stored))
    done < <("$tool" list "$work/payload.bin")
    [ "$name" = big.bin ] && [ "$stored" -eq "$size" ] || fail "big.bin is not stored as it is: $("$tool" list "$work/payload.bin")"
    local image_base rsrc_address rsrc_offset leaf_address leaf_size
    image_base=$("$objdump" -p "$work/good.exe" | awk '$1 == "ImageBase" { print $2 }')
    read -r rsrc_address rsrc_offset < <("$objdump" -h "$work/good.exe" | awk '$2 == ".rsrc" { print $4, $6 }')
    read -r leaf_address leaf_size < <(objdump_leaf_of_payload "$work/good.exe")
    local payload_offset=$((0x$leaf_address - (0x$rsrc_address - 0x$image_base) + 0x$rsrc_offset))
    # A byte in the middle of big.bin's data, and the first of its name ("cig.bin").
    local damage status byte left
    for damage in $((offset + 2 * (${#name} + 1) + 20 + 50000)) "$offset"; do
        cp "$work/good.exe" "$work/damaged.exe"
        byte=$(od -An -tu1 -j$((payload_offset + damage)) -N1 "$work/damaged.exe" | tr -d ' ')
        printf "$(printf '\\%03o' $(((byte + 1) % 256)))" |
            dd of="$work/damaged.exe" bs=1 seek=$((payload_offset + damage)) conv=notrunc status=none

        status=0
        (cd "$work" && "$wine_run" "$prefix" damaged.exe) >"$work/run.out" 2>"$work/run.err" || status=$?
        shown_output=("$work/run.out" "$work/run.err")
        [ "$status" -eq 2 ] || fail "the executable damaged at payload byte $damage ended with $status, not 2"
        # wine-start's note of a process that Wine could not set up and that
        # it started once more is not the launcher's.
        expect_same "the damaged executable's line" \
            "$(tr -d '\r' <"$work/run.err" | sed '1{/^wine-start: Wine could not set up the process/d}')" \
            "Error, attached data is damaged."
        expect_same "its standard output" "$(cat "$work/run.out")" ""
        left=$("$wine_run" "$prefix" cmd /c 'dir /b %TEMP%\zbd_*' 2>/dev/null | tr -d '\r' | grep '^zbd_' || true)
        expect_same "the target directories left" "$left" ""
    done
    # The undamaged executable runs.
    status=0
    (cd "$work" && "$wine_run" "$prefix" good.exe) >"$work/run.out" 2>"$work/run.err" || status=$?
    [ "$status" -eq 23 ] || fail "the undamaged executable ended with $status instead of the app's 23"
}

# Address and size (hex) of the RT_RCDATA 27 leaf.
objdump_leaf_of_payload() {
    "$objdump" -p "$1" | awk '
        /Resource Directory section/ { inside = 1; next }
        inside && /Entry: ID:/ {
            match($0, /^[0-9a-f]+ +/); depth = RLENGTH
            id = $4; sub(/,$/, "", id); sub(/^0x/, "", id); sub(/^0+/, "", id); if (id == "") id = "0"
            if (depth < 7) type = id; else if (depth < 9) name = id
        }
        inside && /Leaf:/ && type == "a" && name == "1b" {
            match($0, /Addr: 0x[0-9a-f]+/); address = substr($0, RSTART + 8, RLENGTH - 8)
            match($0, /Size: 0x[0-9a-f]+/); print address, substr($0, RSTART + 8, RLENGTH - 8); exit
        }'
}

# Runs the tool expecting failure: a status other than 0, standard error
# whose first line begins "zabrik-onefile: " and holds want, the output
# untouched and nothing staged beside it.
expect_refusal() {
    local want=$1 lines=$2
    shift 2
    local status=0
    "$@" 2>"$work/err" >/dev/null || status=$?
    [ "$status" -ne 0 ] || fail "'$*' succeeded"
    local first
    first=$(head -n 1 "$work/err")
    [[ "$first" == "zabrik-onefile: "* && "$first" == *"$want"* ]] || fail "'$*' said '$first', expected '$want'"
    [ "$lines" = any ] || [ "$(wc -l <"$work/err")" -eq 1 ] || fail "'$*' wrote more than one line: $(cat "$work/err")"
    expect_same "the output after '$*'" "$(cat "$work/out/old.exe")" "previous contents"
    [ -z "$(find "$work/out" -name '.zabrik-onefile-*')" ] || fail "'$*' left its staging directory behind"
}

refuses_bad_input() {
    make_fixture "$work/app"
    mkdir -p "$work/out" "$work/bad-kit"
    printf 'previous contents' >"$work/out/old.exe"
    local out=$work/out/old.exe
    expect_refusal "cannot use the app directory" one "$tool" build --app-dir "$work/none" --module m.dll -o "$out"
    expect_refusal "cannot use the module 'missing.dll'" one "$tool" build --app-dir "$work/app" --module missing.dll -o "$out"
    expect_refusal "is not a regular file" one "$tool" build --app-dir "$work/app" --module sub -o "$out"
    expect_refusal "the version '1.2.x'" one "$tool" build --app-dir "$work/app" --module fixture_app.dll -o "$out" --version 1.2.x
    # The default icon with a GIF where its image's bitmap header should be.
    { head -c 22 "$root/resources/default.ico"; printf 'GIF89a'; tail -c +29 "$root/resources/default.ico"; } >"$work/gif.ico"
    expect_refusal "is neither a bitmap nor a PNG image" one "$tool" build --app-dir "$work/app" --module fixture_app.dll -o "$out" --icon "$work/gif.ico"
    expect_refusal "unknown option '--colour'" one "$tool" build --app-dir "$work/app" --module fixture_app.dll -o "$out" --colour red
    expect_refusal "--subsystem is windows or console" one "$tool" build --app-dir "$work/app" --module fixture_app.dll -o "$out" --subsystem native
    expect_refusal "option --output needs a value" one "$tool" pack --app-dir "$work/app" --module fixture_app.dll -o
    expect_refusal "the --company text has 1024 UTF-16 code units; the launcher keeps room for 1023" one \
        "$tool" build --app-dir "$work/app" --module fixture_app.dll -o "$out" --company "$(printf 'c%.0s' {1..1024})"
    # A kit whose launcher is no image, and a kit without launchers.
    printf 'MZ but no image' >"$work/bad-kit/launcher-windows.exe"
    expect_refusal "cannot use the launcher '$work/bad-kit/launcher-windows.exe': not a usable PE image" one \
        env ZABRIK_ONEFILE_KIT="$work/bad-kit" "$tool" build --app-dir "$work/app" --module fixture_app.dll -o "$out" \
        --icon "$root/resources/default.ico"
    expect_refusal "the launcher kit is missing: no launcher-console.exe in '$work/bad-kit' (the tool looks in ZABRIK_ONEFILE_KIT" one env ZABRIK_ONEFILE_KIT="$work/bad-kit" \
        "$tool" build --app-dir "$work/app" --module fixture_app.dll -o "$out" --subsystem console --icon "$root/resources/default.ico"
}

# The launcher loads the module by its full path: another extension than
# .dll, in any letter case, loads as it is; a name without one is refused at
# build time, since the loader would put .dll after it and find nothing.
module_extensions() {
    mkdir -p "$work/pyd" "$work/bare"
    cp "$fixture_app" "$work/pyd/fixture_app.PYD"
    build --app-dir "$work/pyd" --module fixture_app.PYD -o "$work/pyd.exe" --subsystem console --quiet
    local status=0
    (cd "$work" && "$wine_run" "$prefix" pyd.exe) >"$work/run.out" 2>"$work/run.err" || status=$?
    shown_output=("$work/run.out" "$work/run.err")
    [ "$status" -eq 23 ] || fail "the module fixture_app.PYD ended with $status instead of the app's 23"
    grep -q '^file fixture_app.PYD ' "$work/run.out" || fail "the app did not list its module"
    cp "$fixture_app" "$work/bare/fixture_app"
    status=0
    "$tool" build --app-dir "$work/bare" --module fixture_app -o "$work/bare.exe" 2>"$work/err" >/dev/null || status=$?
    [ "$status" -ne 0 ] || fail "a module without an extension was built"
    expect_same "the refusal" "$(cat "$work/err")" "zabrik-onefile: the module 'fixture_app' has no extension, and \
Windows' loader would look for 'fixture_app.dll' in its place: name the file with its extension"
    [ ! -e "$work/bare.exe" ] || fail "the refused build left an output"
}

# build starts no other program: under strace, with an empty PATH, the only
# process start is the tool's own, and what it wrote runs.
starts_no_program() {
    make_fixture "$work/app"
    "$tool" --help >/dev/null || fail "the wrapper could not build the tool"
    local binary=$root/build/tool/zabrik-onefile strace_program
    strace_program=$(command -v strace) || fail "strace is not installed (scripts/setup installs it)"
    rm -f "$work/traced.exe"
    local status=0
    PATH= "$strace_program" -f -qq -e trace=execve -o "$work/execve.log" \
        "$binary" build --app-dir "$work/app" --module fixture_app.dll -o "$work/traced.exe" --subsystem console \
        >"$work/build.out" 2>&1 || status=$?
    [ "$status" -eq 0 ] || fail "the traced build ended with $status: $(cat "$work/build.out")"
    local starts
    starts=$(grep -c 'execve(' "$work/execve.log" || true)
    [ "$starts" -eq 1 ] && grep -q "execve(\"$binary\"" "$work/execve.log" ||
        fail "the build started other programs: $(cat "$work/execve.log")"
    expect_same "list of the traced build" "$("$tool" list "$work/traced.exe" | wc -l)" "$(fixture_order | wc -l)"
    local run_status=0
    (cd "$work" && "$wine_run" "$prefix" traced.exe 'x') >"$work/run.out" || run_status=$?
    [ "$run_status" -eq 23 ] || fail "the traced build's executable ended with $run_status: $(cat "$work/run.out")"
}

# A module linked against mingw's runtime DLLs: warned of until they are in
# the payload (libstdc++ in turn needs libwinpthread), then it runs.
checks_imports() {
    rm -rf "$work/app"
    mkdir -p "$work/app"
    cp "$dynamic_app" "$work/app/dynamic_app.dll"
    "$tool" build --app-dir "$work/app" --module dynamic_app.dll -o "$work/dynamic.exe" 2>"$work/err" ||
        fail "the build failed: $(cat "$work/err")"
    local missing="which is neither in the payload beside it nor part of Windows: on a machine without it, the executable will not start"
    expect_same "the warnings without the runtime DLLs" "$(cat "$work/err")" \
        "$(printf '%s\n' "zabrik-onefile: warning: 'dynamic_app.dll' imports 'libgcc_s_seh-1.dll', $missing" \
            "zabrik-onefile: warning: 'dynamic_app.dll' imports 'libstdc++-6.dll', $missing")"
    expect_same "the imports listed" "$("$tool" list --imports "$work/dynamic.exe" | grep -v '^    [^ ]* *Windows$')" \
        "$(printf '%s\n' 'dynamic_app.dll  (the module)' \
            '    libgcc_s_seh-1.dll               MISSING: neither in the payload nor part of Windows' \
            '    libstdc++-6.dll                  MISSING: neither in the payload nor part of Windows')"

    cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=libstdc++-6.dll)" "$work/app/"
    cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=libgcc_s_seh-1.dll)" "$work/app/"
    "$tool" build --app-dir "$work/app" --module dynamic_app.dll -o "$work/dynamic.exe" 2>"$work/err" ||
        fail "the build failed: $(cat "$work/err")"
    expect_same "the warnings of what the runtime imports" "$(grep ' warning: ' "$work/err")" \
        "$(printf '%s\n' "zabrik-onefile: warning: 'libgcc_s_seh-1.dll' imports 'libwinpthread-1.dll', $missing" \
            "zabrik-onefile: warning: 'libstdc++-6.dll' imports 'libwinpthread-1.dll', $missing")"

    cp "$(x86_64-w64-mingw32-g++-posix -print-file-name=libwinpthread-1.dll)" "$work/app/"
    "$tool" build --app-dir "$work/app" --module dynamic_app.dll -o "$work/dynamic.exe" 2>"$work/err" ||
        fail "the build failed: $(cat "$work/err")"
    expect_same "the warnings with every DLL in the payload" "$(grep ' warning: ' "$work/err")" ""

    local scratch status=0
    scratch=$(mktemp -d)
    cp "$work/dynamic.exe" "$scratch/"
    (cd "$scratch" && "$wine_run" "$prefix" dynamic.exe one two) >"$work/run.out" || status=$?
    rm -rf "$scratch"
    expect_same "the dynamic app's output" "$(tr -d '\r' <"$work/run.out")" "dynamic app: one two"
    [ "$status" -eq 7 ] || fail "the dynamic app ended with $status instead of 7"
}

# Builds into the app directory, twice: the earlier executable stays out of
# the payload, so both builds give the same bytes.
output_in_app_dir() {
    make_fixture "$work/app"
    mkdir -p "$work/app/dist" "$work/out"
    printf 'previous contents' >"$work/out/old.exe"
    local note="zabrik-onefile: the output '$work/app/dist/fixture.exe' lies inside the app directory as 'dist\\fixture.exe': it is left out of the payload, as is the tool's staging folder beside it"
    build --app-dir "$work/app" --module fixture_app.dll -o "$work/app/dist/fixture.exe" 2>"$work/err"
    expect_same "the first build's note" "$(cat "$work/err")" "$note"
    cp "$work/app/dist/fixture.exe" "$work/first.exe"
    build --app-dir "$work/app" --module fixture_app.dll -o "$work/app/dist/fixture.exe" 2>"$work/err"
    expect_same "the second build's note" "$(cat "$work/err")" "$note"
    cmp "$work/first.exe" "$work/app/dist/fixture.exe" || fail "the second build packed the first one's output"
    expect_refusal "is the module 'fixture_app.dll'" one "$tool" build --app-dir "$work/app" --module fixture_app.dll \
        -o "$work/app/fixture_app.dll"
}

# A signal while build packs a large file: no staging folder stays, the
# previous output is untouched, and the tool ends by that signal.
interrupted() {
    local signal status pid
    mkdir -p "$work/out"
    # Job control gives the background build a SIGINT that is not ignored.
    set -m
    for signal in INT TERM; do
        rm -rf "$work/app"
        mkdir -p "$work/app"
        cp "$fixture_app" "$work/app/fixture_app.dll"
        truncate -s 3G "$work/app/huge.bin"
        printf 'previous contents' >"$work/out/old.exe"
        "$tool" build --app-dir "$work/app" --module fixture_app.dll -o "$work/out/old.exe" 2>"$work/err" &
        pid=$!
        trap 'kill -KILL "$pid" 2>/dev/null || true' EXIT
        # Poll until the staged executable holds more than a mebibyte: packing is under way.
        local staged=""
        until [ -n "$staged" ]; do
            staged=$(find "$work/out" -path '*/.zabrik-onefile-*/launcher.exe' -size +1M 2>/dev/null)
            kill -0 "$pid" 2>/dev/null || break
        done
        [ -n "$staged" ] || fail "the build ended before it was seen packing: $(cat "$work/err")"
        kill -s "$signal" "$pid"
        status=0
        wait "$pid" || status=$?
        [ "$status" -eq $((128 + $(kill -l "$signal"))) ] || fail "SIG$signal: the build ended with $status: $(cat "$work/err")"
        expect_same "the output after SIG$signal" "$(cat "$work/out/old.exe")" "previous contents"
        [ -z "$(find "$work/out" -name '.zabrik-onefile-*')" ] || fail "SIG$signal left the staging folder behind"
    done
    set +m
    trap - EXIT
    rm -rf "$work/app"
}

mkdir -p "$work"
case "$case_name" in
runs_windows) runs windows 2 ;;
runs_console) runs console 3 ;;
runs_compressed) runs windows 2 --compress ;;
refuses_damaged_compressed) refuses_damaged_compressed ;;
resources) resources ;;
reproducible) reproducible ;;
lists_entries) lists_entries ;;
refuses_bad_input) refuses_bad_input ;;
module_extensions) module_extensions ;;
starts_no_program) starts_no_program ;;
checks_imports) checks_imports ;;
output_in_app_dir) output_in_app_dir ;;
interrupted) interrupted ;;
*) fail "no such case" ;;
esac
echo "PASS ($case_name)"
