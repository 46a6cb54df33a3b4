# Shared by the server scripts of this folder: messages and exits, starting a server in a session of
# its own and stopping it with everything it started, process bookkeeping of an instance folder (pid
# files checked by start time), the watchdog that stops an instance when its test is gone, the env
# file of an instance, the commands every script answers, and small checks. The sourcing script
# defines SERVER_SCRIPT (its own path, which the watchdog runs and whose header is the usage text),
# start_instance and stop_instance.
# shellcheck shell=bash

die() {
    echo "${SERVER_SCRIPT##*/}: $*" >&2
    exit 1
}

# Exit status 77: the server cannot run for this user on this machine.
cannot_run_here() {
    echo "${SERVER_SCRIPT##*/}: $*" >&2
    exit 77
}

usage() {
    awk 'NR > 1 && /^#/ { sub(/^# ?/, ""); print; next } NR > 1 { exit }' "$SERVER_SCRIPT" >&2
    exit 2
}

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

# In a subshell about to exec: a server or watchdog keeps no descriptor of the test that started it,
# so the test's pipes close when the test is done.
close_extra_fds() {
    local fd
    for fd in "/proc/$BASHPID/fd"/*; do
        fd=${fd##*/}
        [ "$fd" -gt 2 ] && eval "exec $fd>&-"
    done
}

# Starts the server command in a session of its own (stop reaches its children too), without any
# descriptor of ours, its output in INSTANCE/server.out; its pid goes to INSTANCE/server.pid and
# LAUNCHED_PID. Its input is LAUNCH_INPUT, /dev/null by default.
launch() {
    local instance=$1
    shift
    (
        close_extra_fds
        exec setsid "$@" <"${LAUNCH_INPUT:-/dev/null}" >>"$instance/server.out" 2>&1
    ) &
    LAUNCHED_PID=$!
    record_pid "$LAUNCHED_PID" "$instance/server.pid"
}

# The processes of the session the server leads, and their children: squid's authentication
# helpers and sshd's connection processes run in sessions of their own.
session_members() {
    local members
    members=$(ps -o pid= -s "$1" 2>/dev/null | tr -d ' ' || true)
    [ -n "$members" ] || return 0
    echo "$members"
    ps -o pid= --ppid "$(paste -sd, <<<"$members")" 2>/dev/null | tr -d ' ' || true
}

# Ends the server of a pid file and everything in its session: TERM, then KILL after 5 s.
terminate_recorded() {
    local file=$1
    [ -s "$file" ] || return 0
    local leader
    leader=$(recorded_pid "$file")
    # A leader that is gone may have left session processes behind; a pid now used by
    # another program is left alone.
    if is_alive "$leader" && ! is_recorded_process "$file"; then
        rm -f "$file"
        return 0
    fi
    local members member _ alive=""
    members=$(session_members "$leader")
    if [ -n "$members" ]; then
        # shellcheck disable=SC2086
        kill -TERM $members 2>/dev/null || true
        for _ in $(seq 1 50); do
            alive=""
            for member in $(session_members "$leader"); do
                is_alive "$member" && alive="$alive $member"
            done
            [ -z "$alive" ] && break
            sleep 0.1
        done
        # shellcheck disable=SC2086
        [ -z "$alive" ] || kill -KILL $alive 2>/dev/null || true
    fi
    rm -f "$file"
}

# Whether PASSWORD matches a stored SHA-512 crypt hash ("$6$salt$...").
hash_matches() {
    local password=$1 stored=$2
    case $stored in
        "\$6\$"*) ;;
        *) return 1 ;;
    esac
    local salt
    salt=$(cut -d'$' -f3 <<<"$stored")
    [ "$(openssl passwd -6 -salt "$salt" -stdin <<<"$password")" = "$stored" ]
}

# Root only: the system user NAME (home HOME, made once) with a random password kept in
# HOME/password, readable by root only, for servers that check passwords against /etc/shadow.
# Sets PASSWORD.
ensure_password_user() {
    local name=$1 home=$2
    mkdir -p "$home"
    local password_file=$home/password
    (
        flock 9
        if ! getent passwd "$name" >/dev/null; then
            useradd --system --user-group --no-create-home --home-dir "$home" --shell /bin/sh "$name"
        fi
        if [ ! -s "$password_file" ]; then
            (umask 077 && openssl rand -hex 16 >"$password_file")
        fi
        local password stored
        password=$(cat "$password_file")
        stored=$(getent shadow "$name" | cut -d: -f2)
        if ! hash_matches "$password" "$stored"; then
            printf '%s:%s\n' "$name" "$password" | chpasswd -c SHA512
        fi
    ) 9>"$home/.lock"
    PASSWORD=$(cat "$password_file")
}

# SSH servers: waits for the "SSH-2.0-" banner on 127.0.0.1:PORT while the process PID lives.
wait_ssh_banner() {
    local port=$1 pid=$2
    local _
    for _ in $(seq 1 50); do
        is_alive "$pid" || return 1
        if /usr/bin/python3 - "$port" <<'EOF'
import socket, sys
try:
    with socket.create_connection(("127.0.0.1", int(sys.argv[1])), timeout=1) as sock:
        sock.settimeout(1)
        sys.exit(0 if sock.recv(64).startswith(b"SSH-2.0-") else 1)
except OSError:
    sys.exit(1)
EOF
        then
            return 0
        fi
        sleep 0.1
    done
    return 1
}

start_watchdog() {
    local instance=$1 watched=$2 max_seconds=$3
    (
        close_extra_fds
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

# Writes INSTANCE/env from KEY=value arguments and the lines every instance has (PID, INSTANCE).
# It is private, and appears whole: a reader never sees half of it.
write_instance_env() {
    local instance=$1
    shift
    (
        umask 077
        {
            printf '%s\n' "$@"
            echo "PID=$(recorded_pid "$instance/server.pid")"
            echo "INSTANCE=$instance"
        } >"$instance/env.tmp"
        mv "$instance/env.tmp" "$instance/env"
    )
}

# The commands every server script answers; call it as `instance_main MIN MAX "$@"`.
#   start [--watch PID] [--max-seconds N] [own options] ARGUMENTS  (MIN to MAX arguments)
#   stop INSTANCE_DIR
#   _watch INSTANCE_DIR PID SECONDS   (the watchdog, started by start)
# The script defines start_with_options, which reads START_ARGUMENTS and START_OPTIONS (its own
# options: those named in VALUE_OPTIONS take a value, those in FLAG_OPTIONS are set to "yes"), checks
# them and calls its start_instance. Any other command COMMAND runs the script's command_COMMAND.
# MAX_SECONDS is the default lifetime of an instance.
declare -a START_ARGUMENTS=()
declare -A START_OPTIONS=()
declare -a VALUE_OPTIONS=() FLAG_OPTIONS=()
instance_main() {
    local min=$1 max=$2
    shift 2
    [ $# -ge 1 ] || usage
    local command=$1
    shift
    case $command in
        start)
            local watched=0 max_seconds=${MAX_SECONDS:-3600}
            while [ $# -gt 0 ]; do
                case $1 in
                    --watch) watched=${2:?--watch needs a pid}; shift 2 ;;
                    --max-seconds) max_seconds=${2:?--max-seconds needs a number}; shift 2 ;;
                    -*)
                        if [[ " ${VALUE_OPTIONS[*]} " == *" $1 "* ]]; then
                            START_OPTIONS[$1]=${2:?$1 needs a value}
                            shift 2
                        elif [[ " ${FLAG_OPTIONS[*]} " == *" $1 "* ]]; then
                            START_OPTIONS[$1]=yes
                            shift
                        else
                            usage
                        fi
                        ;;
                    *) START_ARGUMENTS+=("$1"); shift ;;
                esac
            done
            [[ ${#START_ARGUMENTS[@]} -ge $min && ${#START_ARGUMENTS[@]} -le $max ]] || usage
            [[ $watched =~ ^[0-9]+$ && $max_seconds =~ ^[0-9]+$ ]] || usage
            trap 'stop_failed_start $?' EXIT
            start_with_options
            start_watchdog "$STARTED_INSTANCE" "$watched" "$max_seconds"
            cat "$STARTED_INSTANCE/env"
            ;;
        stop)
            [ $# -eq 1 ] || usage
            [ -d "$1" ] || return 0
            stop_instance "$(realpath "$1")"
            ;;
        _watch)
            watch_instance "$1" "$2" "$3"
            ;;
        *)
            declare -F "command_$command" >/dev/null || usage
            "command_$command" "$@"
            ;;
    esac
}
