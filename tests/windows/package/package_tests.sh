#!/usr/bin/env bash
# The tests of the packages in build/package/, each unpacked into a scratch
# directory outside the source tree and used from there:
#   package_tests.sh CASE FIXTURE_APP.dll WINE_PREFIX DYNAMIC_APP.dll
# CASE: contents, deb_lintian, deb_documents, zip_cmake_package, reproducible, windows_tool_paths,
# windows_tool_build, windows_tool_checks, deb_tool_build, cmake_project, cmake_cross_toolchain.
set -euo pipefail

case_name=$1
fixture_app=$2
prefix=$3
dynamic_app=$4

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
wine_run=$root/tests/windows/wine-start
version=$(sed -n 's/^set(ZABRIK_ONEFILE_VERSION \([0-9.]*\))$/\1/p' "$root/cmake/version.cmake")
deb=$root/build/package/zabrik-onefile_${version}_amd64.deb
zip=$root/build/package/zabrik-onefile-${version}-win64.zip

# Wine turns its arguments into UTF-16 by the locale's character set. The
# tools find their kit beside themselves, not where a variable points.
export LANG=C.UTF-8 LC_ALL=C.UTF-8
unset ZABRIK_ONEFILE_KIT
work=$(mktemp -d "${TMPDIR:-/tmp}/zabrik-package-$case_name.XXXXXX")
drive_c_work=
trap 'rm -rf "$work" ${drive_c_work:+"$drive_c_work"}' EXIT
cd "$work"

# shellcheck source=../build/checks.sh
. "$here/../build/checks.sh"

unpack_deb() {
    dpkg-deb -x "$deb" "$work/root" || fail "dpkg-deb -x $deb failed"
    linux_tool=$work/root/usr/bin/zabrik-onefile
}

unpack_zip() {
    unzip -q "$zip" -d "$work/zip" || fail "unzip $zip failed"
}

# The Windows tool from the zip under Wine; its output in win.out and win.err.
windows_tool() {
    "$wine_run" "$prefix" "$work/zip/zabrik-onefile.exe" "$@" >"$work/win.out" 2>"$work/win.err"
}

windows_tool_or_fail() {
    windows_tool "$@" || fail "zabrik-onefile.exe $* failed: $(cat "$work/win.out" "$work/win.err")"
}

# The Z: drive's name of a Linux path, with backslashes.
windows_path() {
    local path=${1//\//\\}
    printf 'Z:%s' "$path"
}

# An app directory with non-ASCII names in the top level and a subfolder,
# names whose UTF-16 order differs from their byte order, an empty directory
# and a second module in a subfolder.
make_app() {
    local dir=$1
    mkdir -p "$dir/données/ünï" "$dir/plügins" "$dir/empty"
    cp "$fixture_app" "$dir/fixture_app.dll"
    cp "$fixture_app" "$dir/plügins/helper.dll"
    printf 'a' >"$dir/données/ünï/a.txt"
    printf 'clef' >"$dir/𝄞.txt"
    printf 'circle' >"$dir/￮.txt"
}

# Runs a console executable built from make_app's directory (or the one
# given) under Wine and checks that the app ran with its argument and all its files.
runs_app() {
    local executable=$1 app=${2:-$work/app} status=0
    "$wine_run" "$prefix" "$executable" 'ärg 1' >"$work/run.out" 2>&1 || status=$?
    [ "$status" -eq 23 ] || fail "$executable ended with $status instead of the app's 23: $(cat "$work/run.out")"
    local output
    output=$(tr -d '\r' <"$work/run.out")
    expect_same "the app's arguments" "$(grep '^argument ' <<<"$output")" 'argument 1 ärg 1'
    # Beside the app's files, the run's mark, which the launcher holds open
    # sharing only reading while the app runs.
    grep -q '^file \.zabrik-onefile-run 56 ' <<<"$output" || fail "the app found no run mark beside its files"
    expect_same "the unpacked files" "$(grep '^file ' <<<"$output" | grep -v '^file \.zabrik-onefile-run ' | LC_ALL=C sort)" \
        "$(fixture_listing "$app")"
}

contents() {
    local want_deb want_zip
    want_deb=$(printf '%s\n' ./usr/bin/zabrik-onefile \
        ./usr/lib/cmake/ZabrikOnefile/ZabrikOnefileConfig.cmake \
        ./usr/lib/cmake/ZabrikOnefile/ZabrikOnefileConfigVersion.cmake \
        ./usr/share/bash-completion/completions/zabrik-onefile \
        ./usr/share/doc/zabrik-onefile/changelog.gz ./usr/share/doc/zabrik-onefile/copyright \
        ./usr/share/lintian/overrides/zabrik-onefile \
        ./usr/share/man/man1/zabrik-onefile.1.gz \
        ./usr/share/zabrik-onefile/default.ico ./usr/share/zabrik-onefile/launcher-console.exe \
        ./usr/share/zabrik-onefile/launcher-windows.exe)
    expect_same "the .deb's files" "$(dpkg-deb -c "$deb" | awk '$1 !~ /^d/ { print $6 }' | LC_ALL=C sort)" "$want_deb"
    want_zip=$(printf '%s\n' LICENSE.txt README.txt cmake/ZabrikOnefileConfig.cmake cmake/ZabrikOnefileConfigVersion.cmake \
        default.ico launcher-console.exe launcher-windows.exe zabrik-onefile.exe)
    expect_same "the zip's files" "$(unzip -Z1 "$zip" | LC_ALL=C sort)" "$want_zip"
    expect_same "the .deb's name and version" "$(dpkg-deb -f "$deb" Package Version Architecture)" \
        "$(printf 'Package: zabrik-onefile\nVersion: %s\nArchitecture: amd64' "$version")"

    unpack_deb
    unpack_zip
    # The Linux tool needs the C library only; the Windows tool no DLL of the compiler.
    local depends needed imports
    depends=$(dpkg-deb -f "$deb" Depends)
    [[ "$depends" =~ ^libc6\ \(\>=\ 2\.[0-9]+\)$ ]] || fail "the .deb depends on '$depends', not on libc6 alone"
    needed=$(readelf -d "$linux_tool" | sed -n 's/.*(NEEDED).*\[\(.*\)\]/\1/p' | LC_ALL=C sort)
    expect_same "the Linux tool's shared libraries (libc6's)" "$needed" $'ld-linux-x86-64.so.2\nlibc.so.6'
    imports=$(x86_64-w64-mingw32-objdump -p "$work/zip/zabrik-onefile.exe" | sed -n 's/^\tDLL Name: //p')
    if grep -Ei 'libstdc|libgcc|winpthread' <<<"$imports"; then fail "zabrik-onefile.exe is not linked statically"; fi
    local name
    for name in launcher-windows.exe launcher-console.exe default.ico; do
        cmp "$work/root/usr/share/zabrik-onefile/$name" "$work/zip/$name" || fail "the packages carry different $name files"
    done

    # No path of this checkout or its build trees inside any file.
    local file found=0
    while IFS= read -r -d '' file; do
        if grep -a -q -F "$root" "$file"; then
            echo "$file holds $root" >&2
            found=1
        fi
    done < <(find "$work/root" "$work/zip" -type f -print0)
    [ "$found" -eq 0 ] || fail "the packages hold absolute build paths"

    "$linux_tool" --help >"$work/help.out" || fail "the unpacked tool does not run: $(cat "$work/help.out")"
}

# lintian finds neither error nor warning in the .deb.
deb_lintian() {
    local status=0
    lintian --fail-on error,warning --suppress-tags spelling-error-in-binary "$deb" >lintian.out 2>&1 || status=$?
    grep -v '^running with root privileges' lintian.out >lintian.said || true
    [ "$status" -eq 0 ] && ! grep -q '^[EW]: ' lintian.said || fail "lintian ended with $status: $(cat lintian.said)"
}

# The licence, changelog, man page and completion of the .deb, and the
# zip's licence and README.txt: each what the tool and the tree say.
deb_documents() {
    unpack_deb
    unpack_zip
    local doc=$work/root/usr/share/doc/zabrik-onefile
    cmp "$work/zip/LICENSE.txt" "$root/LICENSE" || fail "the zip's LICENSE.txt is not the tree's LICENSE"
    expect_same "the copyright file's header" "$(head -n2 "$doc/copyright")" \
        $'Format: https://www.debian.org/doc/packaging-manuals/copyright-format/1.0/\nUpstream-Name: zabrik-onefile'
    grep -q -x 'Files: \*' "$doc/copyright" || fail "the copyright file covers no files: $(cat "$doc/copyright")"
    expect_same "the licence in the copyright file" \
        "$(sed -n '/^License: BSL-1.0$/,$p' "$doc/copyright" | tail -n +2 | sed -n '/^ /p' | sed -e 's/^ //' -e 's/^\.$//')" \
        "$(cat "$root/LICENSE")"
    [ "$(grep -c '^License: BSL-1.0$' "$doc/copyright")" -eq 2 ] ||
        fail "the copyright file does not name BSL-1.0 for the files and then give its text: $(cat "$doc/copyright")"
    expect_same "the changelog's first line" "$(gzip -dc "$doc/changelog.gz" | head -n1)" \
        "zabrik-onefile ($version) unstable; urgency=medium"
    expect_same "zabrik-onefile --version" "$("$linux_tool" --version)" "zabrik-onefile $version"

    # Every line of each help text stands in the man page as it is printed.
    local man=$work/man.txt command line missing=
    gzip -dc "$work/root/usr/share/man/man1/zabrik-onefile.1.gz" |
        sed -e 's/\\-/-/g' -e 's/\\e/\\/g' -e 's/^\\&//' >"$man"
    sed -e 's/^ *//' -e 's/^Usage: //' "$man" >"$man.trimmed"
    for command in "" build pack list; do
        while IFS= read -r line; do
            line=${line#Usage: }
            line=${line#"${line%%[! ]*}"}
            [ -z "$line" ] || grep -q -F -x -- "$line" "$man.trimmed" || missing+="$command: $line"$'\n'
        done < <("$linux_tool" $command --help)
    done
    [ -z "$missing" ] || fail "the man page lacks these lines of the help: $missing"
    # ... and once: pack's paragraphs that build's help holds too are not repeated.
    local repeated=
    while IFS= read -r line; do
        [ "$(grep -c -F -x -- "$line" "$man.trimmed")" -eq 1 ] || repeated+="$line"$'\n'
    done < <("$linux_tool" build --help | sed -n '/^The module must be/,/^$/p' | sed -e 's/^ *//' -e '/^$/d')
    [ -z "$repeated" ] || fail "the man page repeats these lines of the help: $repeated"
    # The sections of its own: the module's entry, the environment, the exit statuses, examples.
    local section
    for section in '"THE APPLICATION MODULE"' ENVIRONMENT '"EXIT STATUS"' EXAMPLES; do
        grep -q -x "\.SH $section" "$man" || fail "the man page has no section $section: $(grep '^\.SH' "$man")"
    done
    section_of() { sed -n "/^\.SH $1\$/,/^\.SH /p" "$man"; }
    grep -q -F 'int run_code(int argc, wchar_t** argv);' <(section_of '"THE APPLICATION MODULE"') ||
        fail "the man page does not give run_code's declaration: $(section_of '"THE APPLICATION MODULE"')"
    # Every variable of the README's table of the application's environment, and the tool's own.
    local readme=$root/README.md variable status
    for variable in ZABRIK_ONEFILE_KIT $(sed -n 's/^| `\(ZABRIK_[A-Z0-9_]*\)` |.*/\1/p' "$readme"); do
        grep -q -x "\.B $variable" <(section_of ENVIRONMENT) || fail "the man page's ENVIRONMENT lacks $variable"
    done
    # Every status of the README's table of exit statuses, and the tool's 0, 1 and 2.
    for status in 0 1 2 "the application's exit code" $(sed -n '/^## Exit statuses/,/^## /s/^| \([0-9][0-9]*\) .*/\1/p' "$readme"); do
        grep -q "^\.B $status\( \|\$\)" <(section_of '"EXIT STATUS"') || fail "the man page's EXIT STATUS lacks $status"
    done
    # The examples use the options that the commands take.
    local used known
    used=$(section_of EXAMPLES | grep -o -- '--[a-z][a-z-]*' | sort -u)
    known=$(for command in build list; do "$linux_tool" $command --help; done | grep -o -- '--[a-z][a-z-]*' | sort -u)
    [ -z "$(comm -23 <(echo "$used") <(echo "$known"))" ] ||
        fail "the man page's examples use options no command has: $(comm -23 <(echo "$used") <(echo "$known"))"

    # The zip's README.txt: Windows' line ends, every file of the zip named,
    # and its command lines with options that the tool takes.
    local text=$work/zip/README.txt file
    [ -f "$text" ] || fail "the zip holds no README.txt"
    [ "$(grep -c $'\r$' "$text")" -eq "$(wc -l <"$text")" ] || fail "README.txt has lines without a carriage return"
    while IFS= read -r file; do
        file=${file%%/*}
        grep -q -F "$file" "$text" || fail "README.txt does not name the zip's $file"
    done < <(unzip -Z1 "$zip")
    tr -d '\r' <"$text" | sed -n 's/^  *zabrik-onefile\.exe \([a-z][a-z]*\) .*/\1/p' | sort -u >readme-commands
    [ "$(wc -l <readme-commands)" -ge 2 ] || fail "README.txt shows no build and list lines: $(cat "$text")"
    while IFS= read -r command; do
        used=$(tr -d '\r' <"$text" | grep "^  *zabrik-onefile\.exe $command " | { grep -o -- '--[a-z][a-z-]*' || true; } |
            sort -u)
        known=$("$linux_tool" "$command" --help | grep -o -- '--[a-z][a-z-]*' | sort -u)
        [ -z "$(comm -23 <(echo "$used") <(echo "$known"))" ] ||
            fail "README.txt's $command lines use options it does not take: $(comm -23 <(echo "$used") <(echo "$known"))"
    done <readme-commands
    grep -q '^\.TH ZABRIK-ONEFILE "1"' "$man" || fail "the man page has no title line: $(head -n5 "$man")"
    grep -q -F "zabrik-onefile $version" "$man" || fail "the man page does not name version $version"

    # The completion offers each command's options as its --help lists them.
    local completion=$work/root/usr/share/bash-completion/completions/zabrik-onefile offered
    offered=$(bash -c '. "$1"; COMP_WORDS=("$2" build --ma); COMP_CWORD=2; _zabrik_onefile; printf "%s\n" "${COMPREPLY[@]}"' \
        - "$completion" "$linux_tool")
    expect_same "the completion of 'build --ma'" "$offered" $'--manifest\n--manifest-name'
    offered=$(bash -c '. "$1"; COMP_WORDS=("$2" li); COMP_CWORD=1; _zabrik_onefile; printf "%s\n" "${COMPREPLY[@]}"' \
        - "$completion" "$linux_tool")
    expect_same "the completion of 'li'" "$offered" list
    offered=$(bash -c '. "$1"; COMP_WORDS=("$2" list --); COMP_CWORD=2; _zabrik_onefile; printf "%s\n" "${COMPREPLY[@]}"' \
        - "$completion" "$linux_tool")
    expect_same "the completion of 'list --'" "$offered" $'--help\n--imports\n--json'
    # --module: the DLLs below the --app-dir given, as relative names, not the current folder's files.
    mkdir -p "completion app/bin"
    touch "completion app/bin/my app.dll" "completion app/Plugin.DLL" "completion app/notes.txt" here.dll
    offered=$(bash -c '. "$1"; COMP_WORDS=("$2" build --app-dir "completion app" -o x.exe --module ""); COMP_CWORD=7
        _zabrik_onefile; printf "%s\n" "${COMPREPLY[@]}"' - "$completion" "$linux_tool")
    expect_same "the completion of '--module' after '--app-dir'" "$offered" $'Plugin.DLL\nbin/my app.dll'
    offered=$(bash -c '. "$1"; COMP_WORDS=("$2" pack --app-dir="completion app" --module b); COMP_CWORD=4
        _zabrik_onefile; printf "%s\n" "${COMPREPLY[@]}"' - "$completion" "$linux_tool")
    expect_same "the completion of '--module b' after '--app-dir='" "$offered" 'bin/my app.dll'
}

# A CMake project finds the zip's package, and with it zabrik-onefile.exe.
zip_cmake_package() {
    unpack_zip
    mkdir project
    cat >project/CMakeLists.txt <<'PROJECT'
cmake_minimum_required(VERSION 3.24)
project(consumer NONE)
find_package(ZabrikOnefile 0.1 REQUIRED)
get_target_property(tool ZabrikOnefile::zabrik-onefile IMPORTED_LOCATION)
message(STATUS "tool: ${tool}")
PROJECT
    cmake -S project -B build -G Ninja -DCMAKE_PREFIX_PATH="$work/zip" >configure.out 2>&1 ||
        fail "the project does not configure with the zip's package: $(cat configure.out)"
    expect_same "the package found" "$(sed -n 's/^ZabrikOnefile_DIR:PATH=//p' build/CMakeCache.txt)" "$work/zip/cmake"
    expect_same "the tool it names" "$(sed -n 's/^-- tool: //p' configure.out)" "$work/zip/zabrik-onefile.exe"
}

# A project that cross-compiles its module with the usual mingw-w64
# toolchain file (packages and libraries only below the root path) and
# makes the executable with the README's CMake lines, as they stand,
# against the .deb's package: it configures, builds and runs under Wine.
cmake_cross_toolchain() {
    unpack_deb
    mkdir project
    cat >toolchain.cmake <<'TOOLCHAIN'
set(CMAKE_SYSTEM_NAME Windows)
set(CMAKE_SYSTEM_PROCESSOR x86_64)
set(CMAKE_C_COMPILER x86_64-w64-mingw32-gcc)
set(CMAKE_CXX_COMPILER x86_64-w64-mingw32-g++)
set(CMAKE_RC_COMPILER x86_64-w64-mingw32-windres)
set(CMAKE_FIND_ROOT_PATH /usr/x86_64-w64-mingw32)
set(CMAKE_FIND_ROOT_PATH_MODE_PROGRAM NEVER)
set(CMAKE_FIND_ROOT_PATH_MODE_LIBRARY ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_INCLUDE ONLY)
set(CMAKE_FIND_ROOT_PATH_MODE_PACKAGE ONLY)
TOOLCHAIN
    local lines
    lines=$(sed -n '/^## Make one executable/,/^## /p' "$root/README.md" | sed -n '/^```cmake$/,/^```$/p' | sed '1d;$d')
    [ -n "$lines" ] || fail "the README shows no CMake lines under 'Make one executable'"
    {
        printf '%s\n' 'cmake_minimum_required(VERSION 3.24)' 'project(myapp VERSION 3.1 LANGUAGES CXX)'
        printf '%s\n' "$lines"
        # The test's own: no runtime DLL of the compiler to carry.
        printf '%s\n' 'target_link_options(myapp PRIVATE -static)'
    } >project/CMakeLists.txt
    cat >project/myapp.cpp <<'MODULE'
#include <cstdio>
extern "C" __declspec(dllexport) int run_code(int argc, wchar_t** argv) {
    std::printf("run_code %d %ls\n", argc, argv[argc - 1]);
    return 40 + argc;
}
MODULE
    cmake -S project -B build -G Ninja -DCMAKE_TOOLCHAIN_FILE="$work/toolchain.cmake" \
        -DCMAKE_PREFIX_PATH="$work/root/usr" >configure.out 2>&1 ||
        fail "the README's lines do not configure in the cross toolchain: $(cat project/CMakeLists.txt configure.out)"
    expect_same "the package found" "$(sed -n 's/^ZabrikOnefile_DIR:PATH=//p' build/CMakeCache.txt)" \
        "$work/root/usr/lib/cmake/ZabrikOnefile"
    cmake --build build >build.out 2>&1 || fail "the project does not build: $(cat build.out)"
    [ -f build/dist/myapp.dll ] || fail "the module is not build/dist/myapp.dll: $(ls -R build/dist)"
    local status=0
    "$wine_run" "$prefix" "$work/build/myapp.exe" 'zwei' >run.out 2>&1 || status=$?
    [ "$status" -eq 42 ] || fail "build/myapp.exe ended with $status, not run_code's 42: $(cat run.out)"
    expect_same "what run_code printed" "$(tr -d '\r' <run.out)" 'run_code 2 zwei'
    # The project's version, and the product given, in the executable's version strings.
    perl -0777 -ne 'exit(/3\0\.\x001\0\.\x000\0\.\x000\0/ && /M\0y\0 \0A\0p\0p\0/ ? 0 : 1)' build/myapp.exe ||
        fail "build/myapp.exe does not carry version 3.1.0.0 and the product My App"
}

# A second run of scripts/package writes the same bytes.
reproducible() {
    "$root/scripts/package" "$work/again" >package.out 2>&1 || fail "scripts/package failed: $(cat package.out)"
    cmp "$deb" "$work/again/${deb##*/}" || fail "a second run wrote a different .deb"
    cmp "$zip" "$work/again/${zip##*/}" || fail "a second run wrote a different zip"
}

windows_tool_paths() {
    unpack_deb
    unpack_zip
    make_app "$work/app"
    mkdir "$work/out"
    # An absolute Z:\ app directory, a relative output with a backslash.
    windows_tool_or_fail pack --app-dir "$(windows_path "$work/app")" --module fixture_app.dll -o 'out\päck.bin'
    "$linux_tool" pack --app-dir app --module fixture_app.dll -o linux.bin || fail "the Linux tool's pack failed"
    cmp "$work/out/päck.bin" linux.bin || fail "the Windows and the Linux tool packed different bytes"
    # Once more onto the same output: it is replaced, and nothing else stays beside it.
    printf 'old' >"$work/out/päck.bin"
    windows_tool_or_fail pack --app-dir "$(windows_path "$work/app")" --module fixture_app.dll -o 'out\päck.bin'
    cmp "$work/out/päck.bin" linux.bin || fail "a second pack did not replace out\päck.bin"
    expect_same "the output directory" "$(ls -A "$work/out")" päck.bin
    # Compressed on all processors: the same bytes from both tools, and its list with both sizes.
    windows_tool_or_fail pack --app-dir "$(windows_path "$work/app")" --module fixture_app.dll -o 'out\zïpped.bin' --compress
    "$linux_tool" pack --app-dir app --module fixture_app.dll -o linux-compressed.bin --compress ||
        fail "the Linux tool's pack --compress failed"
    cmp "$work/out/zïpped.bin" linux-compressed.bin || fail "the Windows and the Linux tool compressed different bytes"
    windows_tool_or_fail list "$(windows_path "$work/out/zïpped.bin")"
    "$linux_tool" list linux-compressed.bin >linux-compressed.list || fail "the Linux tool's list failed"
    expect_same "the Windows tool's list of a compressed payload" "$(tr -d '\r' <"$work/win.out")" \
        "$(cat linux-compressed.list)"
    rm "$work/out/zïpped.bin"
    # A module given with a backslash, a relative app directory.
    windows_tool_or_fail pack --app-dir app --module 'plügins\helper.dll' -o "$(windows_path "$work/out/helper.bin")"
    "$linux_tool" pack --app-dir app --module plügins/helper.dll -o helper.bin || fail "the Linux tool's pack failed"
    cmp "$work/out/helper.bin" helper.bin || fail "the Windows and the Linux tool packed different bytes for plügins\\helper.dll"
    # The module and its folder in another letter case than on disk: its entry is named as the disk spells it.
    windows_tool_or_fail pack --app-dir app --module 'PLüGINS\HELPER.Dll' -o "$(windows_path "$work/out/case.bin")"
    cmp "$work/out/case.bin" helper.bin || fail "the Windows tool packed a module typed in another letter case differently"
    # Drive C: of the prefix, and forward slashes in a Windows path.
    drive_c_work=$(mktemp -d "$prefix/drive_c/zabrik-package.XXXXXX")
    cp -r "$work/app" "$drive_c_work/äpp"
    windows_tool_or_fail pack --app-dir "C:\\${drive_c_work##*/}\\äpp" --module fixture_app.dll -o "C:/${drive_c_work##*/}/c.bin"
    cmp "$drive_c_work/c.bin" linux.bin || fail "the Windows tool packed different bytes from drive C:"

    windows_tool_or_fail list "$(windows_path "$work/out/päck.bin")"
    "$linux_tool" list linux.bin >linux.list || fail "the Linux tool's list failed"
    expect_same "the Windows tool's list" "$(tr -d '\r' <"$work/win.out")" "$(cat linux.list)"
    grep -q -F 'données\ünï\a.txt' linux.list || fail "the list lacks données\\ünï\\a.txt: $(cat linux.list)"

    local status=0
    windows_tool pack --app-dir 'Z:\nöpe\dïr' --module fixture_app.dll -o 'out\x.bin' || status=$?
    [ "$status" -eq 1 ] || fail "a missing app directory ended with $status, not 1: $(cat "$work/win.err")"
    grep -q -F "zabrik-onefile: cannot use the app directory 'Z:\\nöpe\\dïr': " "$work/win.err" ||
        fail "a missing app directory is reported as: $(cat "$work/win.err")"
    [ ! -e "$work/out/x.bin" ] || fail "a failed pack left out\\x.bin behind"
    status=0
    windows_tool frobnicate || status=$?
    [ "$status" -eq 2 ] || fail "an unknown command ended with $status, not 2: $(cat "$work/win.err")"
    expect_same "the unknown command's line" "$(tr -d '\r' <"$work/win.err")" \
        "zabrik-onefile: unknown command 'frobnicate' (see zabrik-onefile --help)"
}

# Builds the app directory $work/NAME with --compress and the options given,
# with both tools (wïn-NAME.exe, linux-NAME.exe): the same bytes, and an
# executable that runs the app with every file whole.
both_tools_compress_alike() {
    local name=$1 what=$2
    shift 2
    windows_tool_or_fail build --app-dir "$(windows_path "$work/$name")" "$@" --compress \
        -o "$(windows_path "$work/wïn-$name.exe")"
    "$linux_tool" build --app-dir "$work/$name" "$@" --compress -o "$work/linux-$name.exe" ||
        fail "the Linux tool's build --compress of $what failed"
    cmp "$work/wïn-$name.exe" "$work/linux-$name.exe" ||
        fail "the Windows and the Linux tool built different compressed bytes of $what"
    runs_app "$work/wïn-$name.exe" "$work/$name"
}

windows_tool_build() {
    unpack_deb
    unpack_zip
    make_app "$work/app"
    local options=(--module fixture_app.dll --product 'Fïxture' --version 1.2.3.4 --subsystem console)
    windows_tool_or_fail build --app-dir "$(windows_path "$work/app")" "${options[@]}" -o "$(windows_path "$work/wïn.exe")"
    "$linux_tool" build --app-dir "$work/app" "${options[@]}" -o "$work/linux.exe" ||
        fail "the Linux tool's build failed"
    cmp "$work/wïn.exe" "$work/linux.exe" || fail "the Windows and the Linux tool built different bytes"
    # The module typed in another letter case: the same bytes, the default company named as on disk too.
    options[1]=FIXTURE_APP.Dll
    windows_tool_or_fail build --app-dir "$(windows_path "$work/app")" "${options[@]}" -o "$(windows_path "$work/case.exe")"
    cmp "$work/case.exe" "$work/linux.exe" || fail "the Windows tool built a module typed in another letter case differently"
    options[1]=fixture_app.dll
    runs_app "$work/wïn.exe"
    both_tools_compress_alike app "make_app's directory" "${options[@]}"
    # The build tests' fixture compressed, with entries that deflate does not
    # shrink among those it does, one of more than a chunk and empty ones.
    make_fixture "$work/fixture"
    both_tools_compress_alike fixture "the build tests' fixture" "${options[@]}"
    # Real program files, which deflate shrinks in streams of many blocks,
    # one of them several times the size the build compresses at a time.
    local dlls=/usr/lib/x86_64-linux-gnu/wine/x86_64-windows
    mkdir -p "$work/real/bïn"
    cp "$fixture_app" "$work/real/fixture_app.dll"
    cp "$dlls/shell32.dll" "$work/real/"
    # sed reads the whole list: head would stop reading early, and sort's
    # broken pipe would fail the pipeline now and then (pipefail).
    find "$dlls" -maxdepth 1 -name '*.dll' -size +1M -size -6M | LC_ALL=C sort | sed -n '1,6p' |
        xargs cp -t "$work/real/bïn/" || fail "cannot copy Wine's DLLs from $dlls"
    both_tools_compress_alike real "real program files" "${options[@]}"
    local real_bytes executable_bytes
    real_bytes=$(find "$work/real" -type f -printf '%s\n' | awk '{ s += $1 } END { print s }')
    executable_bytes=$(stat -c %s "$work/linux-real.exe")
    [ "$executable_bytes" -lt $((real_bytes / 2)) ] ||
        fail "$real_bytes bytes of program files compressed into an executable of $executable_bytes bytes"
    windows_tool_or_fail list 'wïn.exe'
    "$linux_tool" list linux.exe >linux.list || fail "the Linux tool's list failed"
    expect_same "the Windows tool's list of its executable" "$(tr -d '\r' <"$work/win.out")" "$(cat linux.list)"

    # An icon and an output by relative Windows paths, a template with a backslash; the
    # same output name, which gives the default product, with both tools.
    mkdir "$work/ïcons" "$work/linux2"
    cp "$work/zip/default.ico" "$work/ïcons/mïne.ico"
    options=(--module fixture_app.dll --icon 'ïcons\mïne.ico' --template '{TEMP}\zbp_{PID}' --subsystem windows)
    windows_tool_or_fail build --app-dir app "${options[@]}" -o 'ïcons\wïn2.exe'
    options[3]=ïcons/mïne.ico
    "$linux_tool" build --app-dir app "${options[@]}" -o linux2/wïn2.exe || fail "the Linux tool's second build failed"
    cmp "$work/ïcons/wïn2.exe" linux2/wïn2.exe ||
        fail "the Windows and the Linux tool built different bytes with --icon"

    # An icon file of a 128 bitmap and a 256 PNG, the user's own manifest
    # and a version of two numbers: the same bytes from both tools, and an
    # executable that Wine loads and runs.
    {
        printf '\0\0\1\0\2\0'
        printf '\200\200\0\0\1\0\40\0\50\10\1\0\46\0\0\0'
        printf '\0\0\0\0\1\0\40\0\20\0\0\0\116\10\1\0'
        tail -c +23 "$work/zip/default.ico"
        printf '\211PNG\r\n\032\n12345678'
    } >"$work/ïcons/twö.ico"
    cat >"$work/ïcons/äpp.manifest" <<'MANIFEST'
<?xml version="1.0" encoding="UTF-8" standalone="yes"?>
<assembly xmlns="urn:schemas-microsoft-com:asm.v1" manifestVersion="1.0">
  <assemblyIdentity type="win32" name="Fixture.App" version="1.2.0.0"/>
  <trustInfo xmlns="urn:schemas-microsoft-com:asm.v3"><security><requestedPrivileges>
    <requestedExecutionLevel level="asInvoker" uiAccess="false"/>
  </requestedPrivileges></security></trustInfo>
</assembly>
MANIFEST
    options=(--module fixture_app.dll --icon 'ïcons\twö.ico' --manifest 'ïcons\äpp.manifest' --version 1.2
             --subsystem console)
    windows_tool_or_fail build --app-dir app "${options[@]}" -o 'ïcons\wïn3.exe'
    options[3]=ïcons/twö.ico
    options[5]=ïcons/äpp.manifest
    "$linux_tool" build --app-dir app "${options[@]}" -o linux2/wïn3.exe || fail "the Linux tool's third build failed"
    cmp "$work/ïcons/wïn3.exe" linux2/wïn3.exe ||
        fail "the Windows and the Linux tool built different bytes with a two-image icon and a manifest"
    grep -q -a -F 'name="Fixture.App"' linux2/wïn3.exe || fail "the executable does not carry the user's manifest"
    runs_app "$work/ïcons/wïn3.exe"
}

# The build-time checks of the Windows tool: each says what the Linux tool
# says, in the same words and with the same status; a refusal writes nothing.
windows_tool_checks() {
    unpack_deb
    unpack_zip
    mkdir -p app out
    cp "$dynamic_app" app/dynamic_app.dll
    printf 'not a program' >app/notes.txt
    # Names that reach a device in every folder, each in an app directory of
    # its own (the walk stops at the first): the console's, and a port with a
    # superscript digit, which Wine keeps as a plain file and Windows does not.
    local devices=0 device
    for device in 'CONOUT$.log' 'conin$' 'COM¹'; do
        devices=$((devices + 1))
        mkdir -p "device$devices"
        cp "$dynamic_app" "device$devices/dynamic_app.dll"
        printf 'for the console' >"device$devices/$device"
    done
    local row status want_status want_text arguments linux_status
    # Exit status | a text the output must hold | the command, relative paths with '/' for both tools.
    for row in \
        "1|zabrik-onefile: the module 'notes.txt' is not a Windows DLL|build --app-dir app --module notes.txt -o out/notes.exe" \
        "1|zabrik-onefile: the module 'notes.txt' is not a Windows DLL|pack --app-dir app --module notes.txt -o out/notes.bin" \
        "1|is the module 'dynamic_app.dll'|build --app-dir app --module dynamic_app.dll -o app/dynamic_app.dll" \
        "1|it does not name an absolute folder|build --app-dir app --module dynamic_app.dll -o out/t.exe --template onefile_{PID}" \
        "0|zabrik-onefile: warning: 'dynamic_app.dll' imports 'libstdc++-6.dll', which is neither|build --app-dir app --module dynamic_app.dll -o out/dynamic.exe --subsystem console" \
        "0|libstdc++-6.dll                  MISSING|list --imports out/dynamic.exe" \
        "1|zabrik-onefile: the manifest 'app/notes.txt' is not an application manifest: it has no root element <assembly>|build --app-dir app --module dynamic_app.dll -o out/m.exe --manifest app/notes.txt --depfile out/m.d" \
        "1|zabrik-onefile: the version '1.x' is not one to four numbers|build --app-dir app --module dynamic_app.dll -o out/v.exe --version 1.x" \
        "1|zabrik-onefile: cannot carry the name 'CONOUT\$.log': Windows reserves it for a device|build --app-dir device1 --module dynamic_app.dll -o out/d.exe" \
        "1|zabrik-onefile: cannot carry the name 'conin\$': Windows reserves it for a device|pack --app-dir device2 --module dynamic_app.dll -o out/d.bin --compress" \
        "1|zabrik-onefile: cannot carry the name 'COM¹': Windows reserves it for a device|build --app-dir device3 --module dynamic_app.dll -o out/d.exe" \
        "1|its component 'CONOUT\$' is a device name to Windows|build --app-dir app --module dynamic_app.dll -o out/d.exe --product CONOUT\$ --template {TEMP}\\{PRODUCT}\\run_{PID}"; do
        IFS='|' read -r want_status want_text arguments <<<"$row"
        read -r -a arguments <<<"$arguments"
        linux_status=0
        "$linux_tool" "${arguments[@]}" >linux.out 2>linux.err || linux_status=$?
        status=0
        windows_tool "${arguments[@]}" || status=$?
        [ "$linux_status" -eq "$want_status" ] ||
            fail "the Linux tool's ${arguments[*]} ended with $linux_status, not $want_status: $(cat linux.out linux.err)"
        [ "$status" -eq "$want_status" ] ||
            fail "zabrik-onefile.exe ${arguments[*]} ended with $status, not $want_status: $(cat win.out win.err)"
        grep -q -F -- "$want_text" linux.out linux.err ||
            fail "the Linux tool's ${arguments[*]} does not say '$want_text': $(cat linux.out linux.err)"
        expect_same "zabrik-onefile.exe ${arguments[*]}: standard error" "$(tr -d '\r' <win.err)" "$(cat linux.err)"
        expect_same "zabrik-onefile.exe ${arguments[*]}: standard output" "$(tr -d '\r' <win.out)" "$(cat linux.out)"
    done
    cmp app/dynamic_app.dll "$dynamic_app" || fail "a refused build changed the module"
    expect_same "what the refusals left in out/" "$(ls -A out)" dynamic.exe
}

deb_tool_build() {
    unpack_deb
    make_app "$work/app"
    "$linux_tool" build --app-dir app --module fixture_app.dll -o app.exe --subsystem console 2>build.err ||
        fail "the unpacked tool's build failed: $(cat build.err)"
    runs_app "$work/app.exe"
    "$linux_tool" list app.exe >list.out || fail "the unpacked tool's list failed"
    expect_same "the first entry" "$(head -n1 list.out | awk '{ print $2 }')" fixture_app.dll
}

cmake_project() {
    unpack_deb
    make_app "$work/app"
    mkdir project
    cat >project/CMakeLists.txt <<'PROJECT'
cmake_minimum_required(VERSION 3.24)
project(consumer VERSION 2.5 LANGUAGES NONE)
find_package(ZabrikOnefile 0.1 REQUIRED)
zabrik_onefile_add_executable(consumer OUTPUT bin/consumer.exe APP_DIR ${APP} MODULE fixture_app.dll
  OPTIONS --product Consumer --subsystem console DEPENDS ${APP}/fixture_app.dll)
file(GENERATE OUTPUT output-property.txt CONTENT "$<TARGET_PROPERTY:consumer,ZABRIK_ONEFILE_OUTPUT>")
PROJECT
    cmake -S project -B build -G Ninja -DCMAKE_PREFIX_PATH="$work/root/usr" -DAPP="$work/app" >configure.out 2>&1 ||
        fail "the project does not configure: $(cat configure.out)"
    expect_same "the package found" "$(sed -n 's/^ZabrikOnefile_DIR:PATH=//p' build/CMakeCache.txt)" \
        "$work/root/usr/lib/cmake/ZabrikOnefile"
    expect_same "the target's ZABRIK_ONEFILE_OUTPUT" "$(cat build/output-property.txt)" "$work/build/bin/consumer.exe"
    cmake --build build >build.out 2>&1 || fail "the project does not build: $(cat build.out)"
    runs_app "$work/build/bin/consumer.exe"
    # The project's version is the executable's (in its UTF-16 version strings).
    perl -0777 -ne 'exit(/2\0\.\x005\0\.\x000\0\.\x000\0/ ? 0 : 1)' build/bin/consumer.exe ||
        fail "the executable does not carry the project's version 2.5.0.0"
    cmake --build build >rebuild.out 2>&1 || fail "the second build failed: $(cat rebuild.out)"
    grep -q 'no work to do' rebuild.out || fail "a second build did the work again: $(cat rebuild.out)"
    touch "$work/app/fixture_app.dll"
    cmake --build build >changed.out 2>&1 || fail "the build after a change failed: $(cat changed.out)"
    grep -q 'Building bin/consumer.exe' changed.out || fail "a changed module did not rebuild: $(cat changed.out)"

    # Through the tool's dependency file: a file added to the app folder, one
    # added to a subfolder (a name with a space and '#'), a changed data file
    # and a removed one each build the executable again, with what the folder
    # then holds.
    local step
    for step in "added:printf new >'$work/app/new.txt'" \
        "added below:printf deep >'$work/app/données/ünï/a b#1.txt'" \
        "changed:sleep 1; printf changed >'$work/app/données/ünï/a b#1.txt'" \
        "removed:rm '$work/app/new.txt'"; do
        sh -c "${step#*:}"
        cmake --build build >step.out 2>&1 || fail "the build after a file was ${step%%:*} failed: $(cat step.out)"
        grep -q 'Building bin/consumer.exe' step.out || fail "a file ${step%%:*} did not rebuild: $(cat step.out)"
        "$work/root/usr/bin/zabrik-onefile" list build/bin/consumer.exe >list.out || fail "list failed"
        expect_same "the entries after a file was ${step%%:*}" "$(awk '{ $1 = ""; print substr($0, 2) }' list.out |
            LC_ALL=C sort)" "$(cd "$work/app" && { find . -type f; find . -type d -empty -printf '%p/.keep_dir.txt\n'; } |
            sed -e 's|^\./||' -e 's|/|\\|g' | LC_ALL=C sort)"
        cmake --build build >again.out 2>&1 || fail "the build after that failed: $(cat again.out)"
        grep -q 'no work to do' again.out || fail "after the file was ${step%%:*}, a second build did the work again"
    done
    expect_same "the last entries' sizes" "$(grep -F 'a b#1.txt' list.out | awk '{ print $1 }')" 7
}

"$case_name"
