# Shared by ftp-server.sh and dav-server.sh: process bookkeeping of an instance folder (pid files
# checked by start time), the watchdog that stops an instance when its test is gone, and small checks.
# The sourcing script defines die, stop_instance and SERVER_SCRIPT (the path the watchdog runs).
# shellcheck shell=bash

is_root() { [ "$(id -u)" -eq 0 ]; }

new_password() { openssl rand -hex 12; }

# The state letter and start time (clock ticks after boot) of a process; empty when it is gone.
# The name in /proc/PID/stat may hold blanks and parentheses: fields are counted after the last ")".
proc_state() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $1}'; }

proc_start() { sed 's/.*) //' "/proc/$1/stat" 2>/dev/null | awk '{print $20}'; }

is_alive() {
    local state
    state=$(proc_state "$1")
    [ -n "$state" ] && [ "$state" != Z ]
}

# Pid files hold the pid and, on the second line, its start time: a pid taken over by another
# program since (proftpd also rewrites its command line) is never signalled.
record_pid() {
    local pid=$1 file=$2
    printf '%s\n%s\n' "$pid" "$(proc_start "$pid")" >"$file"
}

recorded_pid() { head -n 1 "$1" 2>/dev/null || true; }

is_recorded_process() {
    local file=$1
    local pid started
    pid=$(recorded_pid "$file")
    started=$(sed -n 2p "$file" 2>/dev/null || true)
    [ -n "$pid" ] && [ -n "$started" ] && is_alive "$pid" && [ "$(proc_start "$pid")" = "$started" ]
}

# Stops the instance when the watched process ends or the lifetime is over, so that no server
# outlives a crashed test.
watch_instance() {
    local instance=$1 watched=$2 max_seconds=$3
    trap 'exit 0' TERM
    local started=$SECONDS
    while is_recorded_process "$instance/server.pid"; do
        if [ "$watched" != 0 ] && ! is_alive "$watched"; then
            break
        fi
        [ $((SECONDS - started)) -lt "$max_seconds" ] || break
        # A wait, unlike a plain sleep, lets the TERM from stop end the watchdog at once.
        sleep 1 &
        wait $!
    done
    stop_instance "$instance" yes
}

start_watchdog() {
    local instance=$1 watched=$2 max_seconds=$3
    (
        for fd in "/proc/$BASHPID/fd"/*; do
            fd=${fd##*/}
            [ "$fd" -gt 2 ] && eval "exec $fd>&-"
        done
        exec setsid "$SERVER_SCRIPT" _watch "$instance" "$watched" "$max_seconds" </dev/null >/dev/null 2>&1
    ) &
    record_pid $! "$instance/watchdog.pid"
}

check_plain_path() {
    case $1 in
        *[[:space:]\"\'\\\$\`#]*) die "paths with blanks, quotes, \\, \$, \` or # are not supported: $1" ;;
    esac
}

# Called from the EXIT trap of start.
# shellcheck disable=SC2317
stop_failed_start() {
    local status=$1
    if [ "$status" -ne 0 ] && [ -n "${STARTING_INSTANCE:-}" ]; then
        stop_instance "$STARTING_INSTANCE"
    fi
    exit "$status"
}
