#!/usr/bin/env bash
# Starts and stops a dropbear SSH server on 127.0.0.1 for the tests, with its own host key, port
# and logs in an instance folder. README.md in this folder has the details.
#
#   dropbear-server.sh start INSTANCE_DIR [--watch PID] [--max-seconds N]
#   dropbear-server.sh stop INSTANCE_DIR
#
# Root only (exit 77 otherwise): dropbear reads the authorized keys from the home folder of the
# user who logs in, so it serves the system user velmora-dropbear (made once, home
# /var/lib/velmora-dropbear), who logs in with the key INSTANCE_DIR/client_key or with the
# password PASSWORD of the env file. Its SFTP is OpenSSH's sftp-server, its SCP OpenSSH's scp.
# INSTANCE_DIR/root is a folder of that user. start writes INSTANCE_DIR/env (KEY=value lines) and
# prints it.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly SERVER_SCRIPT="$HERE/dropbear-server.sh"
# shellcheck source=instance-lib.sh
source "$HERE/instance-lib.sh"
readonly PYTHON=/usr/bin/python3
readonly DROPBEAR=/usr/sbin/dropbear
readonly DEFAULT_MAX_SECONDS=3600
readonly START_ATTEMPTS=5
readonly LOGIN_USER=velmora-dropbear
readonly LOGIN_HOME=/var/lib/velmora-dropbear

stop_instance() {
    local instance=$1 from_watchdog=${2:-no}
    if [ "$from_watchdog" = no ] && is_recorded_process "$instance/watchdog.pid"; then
        kill -TERM "$(recorded_pid "$instance/watchdog.pid")" 2>/dev/null || true
    fi
    rm -f "$instance/watchdog.pid"
    terminate_recorded "$instance/server.pid"
    rm -f "$instance/env"
}

# The login user's key pair, made once: its public half is the only line of the user's
# authorized keys, which every instance shares.
ensure_login_key() {
    (
        flock 9
        [ -s "$LOGIN_HOME/client_key" ] ||
            ssh-keygen -q -t ed25519 -N '' -C velmora-test-client -f "$LOGIN_HOME/client_key" >/dev/null
        chmod 0600 "$LOGIN_HOME/client_key"
        mkdir -p "$LOGIN_HOME/.ssh"
        # dropbear refuses keys from files that others may change.
        chmod 0755 "$LOGIN_HOME" "$LOGIN_HOME/.ssh"
        cp "$LOGIN_HOME/client_key.pub" "$LOGIN_HOME/.ssh/authorized_keys"
        chmod 0644 "$LOGIN_HOME/.ssh/authorized_keys"
    ) 9>"$LOGIN_HOME/.lock"
}

start_instance() {
    local instance=$1
    [ -x "$DROPBEAR" ] || die "$DROPBEAR is missing: install SSH_TEST_PACKAGES from scripts/packages.sh"
    command -v dropbearkey >/dev/null || die "dropbearkey is missing: install SSH_TEST_PACKAGES"
    command -v ssh-keygen >/dev/null || die "ssh-keygen is missing: install SSH_TEST_PACKAGES"
    is_root || cannot_run_here "dropbear reads the keys of the user who logs in from that user's home: root only"
    instance=$(realpath -m "$instance")
    check_plain_path "$instance"
    mkdir -p "$instance"
    STARTING_INSTANCE=$instance
    if is_recorded_process "$instance/server.pid"; then
        die "a server already runs in $instance"
    fi
    rm -f "$instance/env" "$instance/server.pid" "$instance/watchdog.pid"
    : >"$instance/server.out"
    ensure_password_user "$LOGIN_USER" "$LOGIN_HOME"
    ensure_login_key
    (umask 077 && cp "$LOGIN_HOME/client_key" "$instance/client_key")
    # The login user's sessions write into root/ and must reach it.
    mkdir -p "$instance/root"
    chown "$LOGIN_USER:$LOGIN_USER" "$instance/root"
    chmod o+x "$instance"
    setpriv --reuid "$LOGIN_USER" --regid "$LOGIN_USER" --clear-groups test -w "$instance/root" ||
        die "the user $LOGIN_USER cannot reach $instance/root: a parent folder blocks it (chmod o+x)"
    # A restarted instance keeps its host key: clients must find it known.
    [ -s "$instance/host_ed25519" ] || dropbearkey -t ed25519 -f "$instance/host_ed25519" >/dev/null 2>&1
    dropbearkey -y -f "$instance/host_ed25519" | grep '^ssh-ed25519 ' >"$instance/host_ed25519.pub"
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        PORT=$("$PYTHON" "$HERE/porttool.py" free 1)
        # Foreground, log to standard error, no root logins, no forwarding, no motd.
        launch "$instance" "$DROPBEAR" -F -E -w -j -k -m -p "127.0.0.1:$PORT" \
            -r "$instance/host_ed25519" -P "$instance/dropbear.pid"
        wait_ssh_banner "$PORT" "$LAUNCHED_PID" && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] ||
            die "dropbear did not start: $(tail -n 3 "$instance/server.out" | tr '\n' ' ')"
    done
    local fingerprint
    fingerprint=$(ssh-keygen -l -E sha256 -f "$instance/host_ed25519.pub" | awk '{print $2}')
    write_instance_env "$instance" \
        "KIND=dropbear" \
        "HOST=127.0.0.1" \
        "PORT=$PORT" \
        "USER=$LOGIN_USER" \
        "KEY=$instance/client_key" \
        "PASSWORD=$PASSWORD" \
        "OWNER_UID=$(id -u "$LOGIN_USER")" \
        "OWNER_GID=$(id -g "$LOGIN_USER")" \
        "HOST_KEY_TYPE=ssh-ed25519" \
        "HOST_KEY_FINGERPRINT=$fingerprint" \
        "ROOT=$instance/root" \
        "HOME_PATH=$LOGIN_HOME" \
        "LOG=$instance/server.out"
    STARTED_INSTANCE=$instance
}

start_with_options() {
    start_instance "${START_ARGUMENTS[0]}"
}

MAX_SECONDS=${SSH_SERVER_MAX_SECONDS:-$DEFAULT_MAX_SECONDS}

# On one line: a watchdog still running while this file is edited must not read on into the new text.
instance_main 1 1 "$@"; exit
