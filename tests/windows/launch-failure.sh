# Sourced by the checkers. The launcher's report when its own CreateProcessW
# of the child meets Wine's transient ERROR_INTERNAL_ERROR (1359) under load:
#   is_transient_launch_failure STATUS STDOUT_FILE STDERR_FILE
# succeeds when the run ended with 2, wrote nothing to standard output and
# exactly that one report (the system's text may span a line break) to
# standard error, after at most Wine's own err:virtual lines about the child
# that it could not set up (see wine-start); carriage returns do not count.
# A checker may run such a case once more, saying so; any other output, the
# same report among other text included, is a real failure.
is_transient_launch_failure() {
    local status=$1 stdout_file=$2 stderr_file=$3 report
    [ "$status" = 2 ] && [ -z "$(tr -d '\r' <"$stdout_file")" ] || return 1
    report=$(tr -d '\r' <"$stderr_file" | sed '/^\([0-9a-f]*:\)\{0,1\}err:virtual:/d')
    [[ $report =~ ^Error,\ couldn\'t\ launch\ child\ \(\[Error\ 1359\]\ [^()]*\)$ ]]
}
