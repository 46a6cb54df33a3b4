#!/usr/bin/env bash
# Starts and stops an SFTP server of rclone ("rclone serve sftp") on 127.0.0.1 for the tests, with
# its own host key, configuration, port and logs in an instance folder. README.md in this folder
# has the details.
#
#   rclone-sftp-server.sh start INSTANCE_DIR [ROOT_DIR] [--watch PID] [--max-seconds N]
#   rclone-sftp-server.sh stop INSTANCE_DIR
#
# The server shows ROOT_DIR (default INSTANCE_DIR/root) as "/" and lets any user name log in with
# the key INSTANCE_DIR/client_key (no passphrase); it runs as the user who starts it. start writes
# INSTANCE_DIR/env (KEY=value lines) and prints it.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly SERVER_SCRIPT="$HERE/rclone-sftp-server.sh"
# shellcheck source=instance-lib.sh
source "$HERE/instance-lib.sh"
readonly PYTHON=/usr/bin/python3
readonly DEFAULT_MAX_SECONDS=3600
readonly START_ATTEMPTS=5

stop_instance() {
    local instance=$1 from_watchdog=${2:-no}
    if [ "$from_watchdog" = no ] && is_recorded_process "$instance/watchdog.pid"; then
        kill -TERM "$(recorded_pid "$instance/watchdog.pid")" 2>/dev/null || true
    fi
    rm -f "$instance/watchdog.pid"
    terminate_recorded "$instance/server.pid"
    rm -f "$instance/env"
}

start_instance() {
    local instance=$1 root=$2
    command -v rclone >/dev/null || die "rclone is missing: install SSH_TEST_PACKAGES from scripts/packages.sh"
    command -v ssh-keygen >/dev/null || die "ssh-keygen is missing: install SSH_TEST_PACKAGES"
    instance=$(realpath -m "$instance")
    check_plain_path "$instance"
    root=$(realpath -m "${root:-$instance/root}")
    check_plain_path "$root"
    mkdir -p "$instance" "$root"
    STARTING_INSTANCE=$instance
    if is_recorded_process "$instance/server.pid"; then
        die "a server already runs in $instance"
    fi
    rm -f "$instance/env" "$instance/server.pid" "$instance/watchdog.pid"
    : >"$instance/server.out"
    # A restarted instance keeps its host key: clients must find it known.
    [ -s "$instance/host_ed25519" ] ||
        ssh-keygen -q -t ed25519 -N '' -C velmora-test-host -f "$instance/host_ed25519" >/dev/null
    [ -s "$instance/client_key" ] ||
        ssh-keygen -q -t ed25519 -N '' -C velmora-test-client -f "$instance/client_key" >/dev/null
    cp "$instance/client_key.pub" "$instance/authorized_keys"
    chmod 0600 "$instance/authorized_keys" "$instance/host_ed25519" "$instance/client_key"
    # An empty configuration of its own: the user's rclone remotes stay out of reach.
    : >"$instance/rclone.conf"
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        PORT=$("$PYTHON" "$HERE/porttool.py" free 1)
        # No directory cache: a test sees at once what it changed in the folder.
        launch "$instance" rclone serve sftp "$root" --addr "127.0.0.1:$PORT" \
            --key "$instance/host_ed25519" --authorized-keys "$instance/authorized_keys" \
            --config "$instance/rclone.conf" --cache-dir "$instance/cache" --dir-cache-time 0s
        wait_ssh_banner "$PORT" "$LAUNCHED_PID" && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] ||
            die "rclone serve sftp did not start: $(tail -n 3 "$instance/server.out" | tr '\n' ' ')"
    done
    local fingerprint
    fingerprint=$(ssh-keygen -l -E sha256 -f "$instance/host_ed25519.pub" | awk '{print $2}')
    write_instance_env "$instance" \
        "KIND=rclone" \
        "HOST=127.0.0.1" \
        "PORT=$PORT" \
        "USER=$(id -un)" \
        "KEY=$instance/client_key" \
        "HOST_KEY_TYPE=ssh-ed25519" \
        "HOST_KEY_FINGERPRINT=$fingerprint" \
        "ROOT=$root" \
        "HOME_PATH=/" \
        "LOG=$instance/server.out"
    STARTED_INSTANCE=$instance
}

start_with_options() {
    start_instance "${START_ARGUMENTS[0]}" "${START_ARGUMENTS[1]:-}"
}

MAX_SECONDS=${SSH_SERVER_MAX_SECONDS:-$DEFAULT_MAX_SECONDS}

# On one line: a watchdog still running while this file is edited must not read on into the new text.
instance_main 1 2 "$@"; exit
