#!/usr/bin/env bash
# The cached mode under Wine: executables built with --cache from the stop
# tests' application module, run from a scratch directory, with the user's
# own files beside the cache folder checked afterwards, file by file.
#   cache_tests.sh CASE WORK_DIR APP.dll WINE_PREFIX
# CASE: first_warm_repair, many_files_repair, eight_at_once, two_builds_at_once, unrelated_apps,
# killed_then_normal, upgrade_in_use, long_names.
# The launcher kit comes from ZABRIK_ONEFILE_KIT, which CTest sets.
set -euo pipefail

case_name=$1
work=$2
app_dll=$3
prefix=$4

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(cd "$here/../../.." && pwd)
tool=$root/zabrik-onefile
wine_start=$root/tests/windows/wine-start
wine_run=$root/scripts/wine-run

shown_output=()
fail() {
    echo "FAIL ($case_name): $*" >&2
    for file in "${shown_output[@]}"; do
        [ -e "$file" ] && { echo "--- $file" >&2; tr -d '\r' <"$file" >&2; }
    done
    exit 1
}

rm -rf "$work"
mkdir -p "$work/run"
cd "$work/run"

# The user's local application data, where the caches go.
local_appdata=$prefix/drive_c/users/$(id -un)/AppData/Local
[ -d "$local_appdata" ] || fail "no AppData\\Local in the prefix"
caches=$local_appdata/zbc-$case_name
rm -rf "$caches"

# An application: the module, a file of more than one unpack chunk, a small one.
make_app() {
    local dir=$1 tag=$2
    rm -rf "$dir"
    mkdir -p "$dir/data/deeper"
    cp "$app_dll" "$dir/app.dll"
    head -c 100000 /dev/zero | tr '\0' "$tag" >"$dir/data/big.bin"
    printf '%s\n' "$tag" >"$dir/data/deeper/small.txt"
}

build_cached() {
    local dir=$1 out=$2
    shift 2
    "$tool" build --app-dir "$dir" --module app.dll -o "$out.exe" --subsystem console --product Zbc \
        --template "{CACHE_DIR}\\zbc-$case_name\\{PRODUCT}-{PAYLOAD_ID}" --cache "$@" 2>"$work/build.err" ||
        { shown_output=("$work/build.err"); fail "build failed"; }
    # A case that builds paths past MAX_PATH expects the long-path warning, and only it.
    if [ -n "${long_path_warning_expected:-}" ]; then
        grep -q 'would lie at a path too long for Windows without long paths enabled' "$work/build.err" &&
            [ "$(wc -l <"$work/build.err")" = 1 ] || { shown_output=("$work/build.err"); fail "not the long-path warning alone"; }
    else
        [ ! -s "$work/build.err" ] || { shown_output=("$work/build.err"); fail "the build warned"; }
    fi
}

# The user's files beside the cache folder, and look-alike folders without a mark named as a
# cache, a first start's sibling and a cache moved aside are.
look_alikes=(Zbc-0000000000000000 Zbc-0000000000000000.unpacking-notes Zbc-0000000000000000.removing-old)
put_user_files() {
    mkdir -p "$caches/other"
    printf 'mine\n' >"$caches/notes.txt"
    local folder
    for folder in "${look_alikes[@]}"; do
        mkdir -p "$caches/$folder"
        printf 'look-alike\n' >"$caches/$folder/keep.txt"
    done
    printf 'other program\n' >"$caches/other/settings.ini"
    printf 'started from here\n' >"$work/run/notes.txt"
}
check_user_files() {
    [ "$(cat "$caches/notes.txt")" = mine ] || fail "the user's notes.txt changed"
    local folder
    for folder in "${look_alikes[@]}"; do
        [ "$(cat "$caches/$folder/keep.txt" 2>/dev/null)" = look-alike ] || fail "the look-alike folder $folder changed"
    done
    [ "$(cat "$caches/other/settings.ini")" = "other program" ] || fail "other\\settings.ini changed"
    [ "$(cat "$work/run/notes.txt")" = "started from here" ] || fail "notes.txt in the directory started from changed"
    [ "$(ls -A "$work/run")" = notes.txt ] || fail "left in the directory started from: $(ls -A "$work/run")"
}

# Runs the executable once: run_exe NAME BEHAVIOUR; the status in $status, output in $work/NAME.out/.err.
run_exe() {
    local exe=$1 behaviour=$2 name=${3:-$1}
    status=0
    ZT_BEHAVIOUR=$behaviour "$wine_start" "$prefix" "$work/$exe.exe" >"$work/$name.out" 2>"$work/$name.err" || status=$?
    shown_output=("$work/$name.out" "$work/$name.err")
}

# The one cache folder of a payload, whole: its files as in DIR, its mark, nothing else of a run.
check_cache() {
    local dir=$1
    local found
    found=$(cd "$caches" && ls -d Zbc-* | grep -v '^Zbc-0000000000000000') || fail "no cache folder"
    [ "$(wc -l <<<"$found")" = 1 ] || fail "more than one cache folder: $found"
    cache=$caches/$found
    diff -r --exclude='.zabrik-onefile-*' "$dir" "$cache" >"$work/diff.out" 2>&1 ||
        { shown_output+=("$work/diff.out"); fail "the cache differs from the application"; }
    [ -f "$cache/.zabrik-onefile-${found#Zbc-}" ] || fail "the cache has no completion mark"
    local leftovers
    leftovers=$(cd "$caches" && ls -a | grep -v '^Zbc-0000000000000000' | grep -E '\.(unpacking|removing)-|\.lock$' || true)
    [ -z "$leftovers" ] || fail "left beside the cache: $leftovers"
}

# Every file below the cache with its inode, size and modification time.
cache_state() { (cd "$cache" && find . -printf '%p %i %s %T@\n' | LC_ALL=C sort); }

# The first start of the build of $work/app, then a warm start that changes
# nothing, then one after REMOVED is removed from the cache and CUT is cut
# to a few bytes, which puts both right before the application starts.
first_warm_then_repaired() {
    local removed=$1 cut=$2
    build_cached "$work/app" "$work/zbc"
    put_user_files
    run_exe zbc exit:5 first
    [ "$status" = 5 ] || fail "the first start ended with $status, not the application's 5"
    check_cache "$work/app"
    grep -q "^module_dir=C:\\\\users\\\\.*\\\\AppData\\\\Local\\\\zbc-$case_name\\\\Zbc-[0-9a-f]\{16\}"$'\r'"\?$" "$work/first.out" ||
        fail "the application did not run from the cache folder"

    local before after
    before=$(cache_state)
    sleep 1
    run_exe zbc exit:6 warm
    [ "$status" = 6 ] || fail "the warm start ended with $status"
    after=$(cache_state)
    [ "$before" = "$after" ] || fail "the warm start changed the cache: $(diff <(echo "$before") <(echo "$after"))"

    rm "$cache/$removed"
    head -c 3 "$work/app/$cut" >"$cache/$cut"
    # The copy that a repair killed before its move left beside the removed file, of a process
    # id that no process has: the repair there removes it.
    local left_copy
    left_copy=$(dirname "$cache/$removed")/.zabrik-repair-4000000
    head -c 5000 /dev/zero >"$left_copy"
    run_exe zbc exit:7 repaired
    [ "$status" = 7 ] || fail "the repairing start ended with $status"
    [ ! -e "$left_copy" ] || fail "the copy of a killed repair stayed"
    check_cache "$work/app"
}

first_warm_repair() {
    make_app "$work/app" a
    first_warm_then_repaired data/deeper/small.txt data/big.bin

    # A folder in the cache's place without its mark is no cache: never written into, it stays as
    # it is, and the application runs from the cache's second place, which the next start reuses.
    rm "$cache/.zabrik-onefile-"*
    rm "$cache/data/big.bin"
    local before_foreign
    before_foreign=$(cache_state)
    local second=$cache.alt
    for round in 1 2; do
        run_exe zbc exit:8 "foreign$round"
        [ "$status" = 8 ] || fail "a folder without the mark stopped the application ($status)"
        local ran_from
        ran_from=$(tr -d '\r' <"$work/foreign$round.out" | sed -n 's/^module_dir=//p')
        [[ "$ran_from" == *.alt ]] || fail "the application did not run from the second place: $ran_from"
        [ "$(tr -d '\r' <"$work/foreign$round.err")" = "Note, '${ran_from%.alt}' is in the cache folder's place but is no cache of this payload: it stays as it is, and the application runs from '$ran_from'." ] ||
            fail "not the one line about the folder in the cache's place and the second place"
        [ "$(cache_state)" = "$before_foreign" ] || fail "the launcher changed a folder that is no cache"
        diff -r --exclude='.zabrik-onefile-*' "$work/app" "$second" >"$work/diff.out" 2>&1 ||
            { shown_output+=("$work/diff.out"); fail "the second place differs from the application"; }
    done
    check_user_files
}

# Enough files that a warm start shares its look at them among threads.
many_files_repair() {
    make_app "$work/app" m
    for ((folder = 0; folder < 20; folder++)); do
        mkdir -p "$work/app/many/f$folder"
        for ((file = 0; file < 30; file++)); do
            printf 'file %d of folder %d\n' "$file" "$folder" >"$work/app/many/f$folder/$file.txt"
        done
    done
    first_warm_then_repaired many/f19/29.txt many/f7/3.txt
    check_user_files
}

eight_at_once() {
    make_app "$work/app" e
    build_cached "$work/app" "$work/zbc"
    put_user_files
    local pids=() i
    for i in 1 2 3 4 5 6 7 8; do
        ZT_BEHAVIOUR=exit:9 "$wine_start" "$prefix" "$work/zbc.exe" >"$work/run$i.out" 2>"$work/run$i.err" &
        pids+=($!)
    done
    for i in 1 2 3 4 5 6 7 8; do
        status=0
        wait "${pids[$((i - 1))]}" || status=$?
        shown_output=("$work/run$i.out" "$work/run$i.err")
        [ "$status" = 9 ] || fail "start $i of eight ended with $status"
        grep -q '^ready' "$work/run$i.out" || fail "start $i did not run the application"
    done
    check_cache "$work/app"
    check_user_files
}

# Two builds of one product started together, 8 starts of each at once, in
# four rounds: each start runs its own build's application, from its own
# build's cache, whichever of them removes the other's cache meanwhile.
two_builds_at_once() {
    make_app "$work/app1" o
    make_app "$work/app2" n
    build_cached "$work/app1" "$work/one"
    build_cached "$work/app2" "$work/two"
    put_user_files
    local round i pids exe
    for round in 1 2 3 4; do
        pids=()
        for i in 1 2 3 4 5 6 7 8; do
            for exe in one two; do
                ZT_BEHAVIOUR=exit:9 "$wine_start" "$prefix" "$work/$exe.exe" >"$work/$exe-$round-$i.out" \
                    2>"$work/$exe-$round-$i.err" &
                pids+=($!)
            done
        done
        local at=0
        for i in 1 2 3 4 5 6 7 8; do
            for exe in one two; do
                status=0
                wait "${pids[$at]}" || status=$?
                at=$((at + 1))
                shown_output=("$work/$exe-$round-$i.out" "$work/$exe-$round-$i.err")
                [ "$status" = 9 ] || fail "round $round: start $i of $exe ended with $status"
                grep -q '^ready' "$work/$exe-$round-$i.out" || fail "round $round: start $i of $exe did not run"
                # Only the note of wine-start, which starts a process once more that Wine could not set up.
                ! grep -qv '^wine-start: ' "$work/$exe-$round-$i.err" || fail "round $round: start $i of $exe said something"
            done
        done
    done
    # What stays is one cache of one build or the other, each whole.
    local found
    found=$(cd "$caches" && ls -d Zbc-* | grep -v '^Zbc-0000000000000000') || fail "no cache folder"
    shown_output=()
    for cache in $found; do
        diff -r --exclude='.zabrik-onefile-*' "$work/app1" "$caches/$cache" >/dev/null 2>&1 ||
            diff -r --exclude='.zabrik-onefile-*' "$work/app2" "$caches/$cache" >/dev/null 2>&1 ||
            fail "the cache $cache is neither build's, whole"
    done
    local leftovers
    leftovers=$(cd "$caches" && ls -a | grep -v '^Zbc-0000000000000000' | grep -E '\.(unpacking|removing)-|\.lock$' || true)
    [ -z "$leftovers" ] || fail "left beside the caches: $leftovers"
    check_user_files
}

# Two applications of one product name but of other companies, in one folder:
# neither start removes the other's cache, nor what its application wrote there.
unrelated_apps() {
    make_app "$work/app1" u
    make_app "$work/app2" v
    build_cached "$work/app1" "$work/first" --company "First Company"
    build_cached "$work/app2" "$work/second" --company "Second Company"
    put_user_files
    run_exe first exit:0 first
    [ "$status" = 0 ] || fail "the first application's start ended with $status"
    check_cache "$work/app1"
    local first_cache=$cache
    printf 'written by the first application\n' >"$first_cache/data/own.txt"
    run_exe second exit:0 second
    [ "$status" = 0 ] || fail "the second application's start ended with $status"
    [ "$(cat "$first_cache/data/own.txt" 2>/dev/null)" = "written by the first application" ] ||
        fail "the second application removed the first one's cache"
    run_exe first exit:0 first_again
    [ "$status" = 0 ] || fail "the first application's second start ended with $status"
    local second_cache
    second_cache=$(cd "$caches" && ls -d Zbc-* | grep -v -e '^Zbc-0000000000000000' -e "^${first_cache##*/}\$")
    [ "$(wc -l <<<"$second_cache")" = 1 ] || fail "not one cache of the second application: $second_cache"
    diff -r --exclude='.zabrik-onefile-*' "$work/app2" "$caches/$second_cache" >/dev/null ||
        fail "the first application's start changed the second one's cache"
    rm "$first_cache/data/own.txt"
    diff -r --exclude='.zabrik-onefile-*' "$work/app1" "$first_cache" >/dev/null || fail "the first cache changed"
    check_user_files
}

killed_then_normal() {
    # Enough files that unpacking takes a while.
    "$root/tests/windows/stop/make_many_files.sh" "$work/app" "$app_dll" 20 100
    build_cached "$work/app" "$work/zbc"
    put_user_files
    ZT_BEHAVIOUR=exit:0 "$wine_run" "$prefix" "$work/zbc.exe" >"$work/killed.out" 2>"$work/killed.err" &
    local pid=$! waited=0
    # Killed outright once its sibling holds some of the files.
    until ls -d "$caches"/Zbc-*.unpacking-*/d05 >/dev/null 2>&1; do
        sleep 0.05
        waited=$((waited + 1))
        [ "$waited" -lt 1200 ] || { kill -9 "$pid" 2>/dev/null; fail "no sibling folder appeared"; }
        kill -0 "$pid" 2>/dev/null || fail "the first start ended before it could be killed"
    done
    kill -9 "$pid"
    wait "$pid" 2>/dev/null || true
    sleep 1
    ls -d "$caches"/Zbc-*.unpacking-* >/dev/null 2>&1 || fail "the killed start left no sibling (killed too late?)"
    ls -d "$caches"/Zbc-[0-9a-f]* 2>/dev/null | grep -qv -e '\.' -e 0000000000000000 &&
        fail "a killed first start left something in the cache's place"

    run_exe zbc exit:4 after
    [ "$status" = 4 ] || fail "the start after the killed one ended with $status"
    check_cache "$work/app"
    check_user_files
}

upgrade_in_use() {
    make_app "$work/app1" o
    make_app "$work/app2" n
    build_cached "$work/app1" "$work/old"
    build_cached "$work/app2" "$work/new"
    put_user_files
    run_exe old exit:0 old_first
    [ "$status" = 0 ] || fail "the old payload's first start ended with $status"
    check_cache "$work/app1"
    local old_cache=$cache

    # A run of the old payload goes on while the new one starts: its cache is left alone.
    ZT_BEHAVIOUR=sleep:6000 ZT_MARKER='C:\zbc-running' "$wine_start" "$prefix" "$work/old.exe" \
        >"$work/old_running.out" 2>"$work/old_running.err" &
    local running=$! waited=0
    local marker=$prefix/drive_c/zbc-running
    rm -f "$marker"
    until [ -e "$marker" ]; do
        sleep 0.05
        waited=$((waited + 1))
        [ "$waited" -lt 1200 ] || fail "the old payload's run did not start"
    done
    run_exe new exit:0 new_while_old_runs
    [ "$status" = 0 ] || fail "the new payload's first start ended with $status"
    [ -f "$old_cache/data/big.bin" ] || fail "the cache in use was removed"
    diff -r --exclude='.zabrik-onefile-*' "$work/app1" "$old_cache" >/dev/null || fail "the cache in use changed"
    status=0
    wait "$running" || status=$?
    shown_output=("$work/old_running.out" "$work/old_running.err")
    [ "$status" = 0 ] || fail "the old payload's run ended with $status while the new one started"
    rm -f "$marker"

    # Once no run uses it, the next start removes it.
    run_exe new exit:0 new_again
    [ "$status" = 0 ] || fail "the new payload's second start ended with $status"
    [ ! -e "$old_cache" ] || fail "the old payload's cache stayed once unused"
    check_cache "$work/app2"
    check_user_files

    # A Unix symbolic link to the user's file, put into the cache that a
    # newer payload's start removes: Wine shows it as a plain file and would
    # delete its target through it. The link stays, in the folder moved
    # aside with the cache's mark (which a later start asks before it tries
    # again), and so does the user's file.
    local linked_cache=$cache
    ln -s "$caches/notes.txt" "$linked_cache/data/notes_link.txt"
    make_app "$work/app3" t
    build_cached "$work/app3" "$work/third"
    run_exe third exit:0 third_first
    [ "$status" = 0 ] || fail "the third payload's first start ended with $status"
    [ ! -e "$linked_cache" ] || fail "the cache with the link was not moved aside"
    local aside left
    aside=$(cd "$caches" && ls -d ./*.removing-* 2>/dev/null | grep -v '^./Zbc-0000000000000000') ||
        fail "no folder moved aside with the link left in it"
    left=$(cd "$caches/$aside" && find . -printf '%p %y\n' | LC_ALL=C sort | tr '\n' ' ')
    [[ "$left" =~ ^\.\ d\ \./\.zabrik-onefile-[0-9a-f]{16}\ f\ \./data\ d\ \./data/notes_link\.txt\ l\ $ ]] ||
        fail "the folder moved aside holds: $left"
    rm -rf "${caches:?}/$aside"
    check_cache "$work/app3"
    check_user_files
}

# An entry 250 units long in a folder of 200, so that its path passes 300
# characters under Temp and under the cache: a fresh build runs and leaves
# nothing; a cached one unpacks it, and puts it right once it is cut.
long_names() {
    make_app "$work/app" l
    local deep name
    deep=$(printf 'd%.0s' $(seq 200))
    name=$(printf 'n%.0s' $(seq 246)).txt
    mkdir -p "$work/app/$deep"
    head -c 70000 /dev/zero | tr '\0' L >"$work/app/$deep/$name"
    printf 'short\n' >"$work/app/$deep/s.txt"

    "$tool" build --app-dir "$work/app" --module app.dll -o "$work/fresh.exe" --subsystem console \
        --template '{TEMP}\zbl_{PID}_{TIME}' --quiet 2>"$work/build.err" ||
        { shown_output=("$work/build.err"); fail "the fresh build failed"; }
    run_exe fresh exit:3 fresh
    [ "$status" = 3 ] || fail "the fresh run ended with $status, not the application's 3"
    grep -q '^ready' "$work/fresh.out" || fail "the fresh run did not run the application"
    # The run's folder, as the application saw it, in the prefix's Unix terms.
    local run_folder
    run_folder=$(tr -d '\r' <"$work/fresh.out" | sed -n 's/^module_dir=C:\\//p' | tr '\\' /)
    [[ "$run_folder" == */zbl_* ]] || fail "no run folder named by the application"
    [ ! -e "$prefix/drive_c/$run_folder" ] || fail "the fresh run left its folder $run_folder"
    [ -d "$prefix/drive_c/${run_folder%/*}" ] || fail "the folder ${run_folder%/*} above the run's is gone"

    long_path_warning_expected=1 first_warm_then_repaired "$deep/s.txt" "$deep/$name"
    check_user_files
}

"$case_name"
rm -rf "$caches"
echo "ok $case_name"
