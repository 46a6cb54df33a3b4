#!/usr/bin/env bash
# Starts and stops an OpenSSH server on 127.0.0.1 for the tests, with its own host key,
# configuration, port and logs in an instance folder. README.md in this folder has the details.
#
#   ssh-server.sh start INSTANCE_DIR [--watch PID] [--max-seconds N] [--sftp-server COMMAND] [--ipv6]
#   ssh-server.sh stop INSTANCE_DIR
#
# --sftp-server runs COMMAND (through the user's shell) as the SFTP subsystem instead of sshd's own
# (e.g. 'cat >/dev/null' for a server whose SFTP never answers). --ipv6 listens on ::1 as well, on
# the same port (exit 77 where this machine has no ::1).
#
# The test user is the user who starts the server; it logs in with the key INSTANCE_DIR/client_key
# (no passphrase). Started by root, the server also lets the system user velmora-ssh log in with
# a password (PASSWORD_USER, PASSWORD in the env file). start writes INSTANCE_DIR/env (KEY=value
# lines) and prints it; it exits 77 when sshd cannot run here.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly SERVER_SCRIPT="$HERE/ssh-server.sh"
# shellcheck source=instance-lib.sh
source "$HERE/instance-lib.sh"
readonly PYTHON=/usr/bin/python3
readonly SSHD=/usr/sbin/sshd
readonly DEFAULT_MAX_SECONDS=3600
readonly START_ATTEMPTS=5
readonly PASSWORD_USER=velmora-ssh
readonly PASSWORD_USER_HOME=/var/lib/velmora-ssh

has_ipv6_loopback() {
    grep -q '^0\{31\}1 .* lo$' /proc/net/if_inet6 2>/dev/null
}

# Whether an SSH server answers with its banner on [::1]:PORT (within about 2 s).
answers_on_ipv6() {
    "$PYTHON" - "$1" <<'PYTHON'
import socket, sys, time
deadline = time.monotonic() + 2
while time.monotonic() < deadline:
    try:
        with socket.create_connection(("::1", int(sys.argv[1])), timeout=1) as sock:
            sock.settimeout(1)
            sys.exit(0 if sock.recv(64).startswith(b"SSH-2.0-") else 1)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PYTHON
}

stop_instance() {
    local instance=$1 from_watchdog=${2:-no}
    if [ "$from_watchdog" = no ] && is_recorded_process "$instance/watchdog.pid"; then
        kill -TERM "$(recorded_pid "$instance/watchdog.pid")" 2>/dev/null || true
    fi
    rm -f "$instance/watchdog.pid"
    terminate_recorded "$instance/server.pid"
    rm -f "$instance/env" "$instance/port"
}

start_instance() {
    local instance=$1 sftp_server=$2 ipv6=$3
    [ -x "$SSHD" ] || die "$SSHD is missing: install SSH_TEST_PACKAGES from scripts/packages.sh"
    command -v ssh-keygen >/dev/null || die "ssh-keygen is missing: install SSH_TEST_PACKAGES"
    if [ "$ipv6" = yes ] && ! has_ipv6_loopback; then
        cannot_run_here "this machine has no IPv6 loopback address ::1"
    fi
    instance=$(realpath -m "$instance")
    check_plain_path "$instance"
    mkdir -p "$instance"
    STARTING_INSTANCE=$instance
    if is_recorded_process "$instance/server.pid"; then
        die "a server already runs in $instance"
    fi
    rm -f "$instance/env" "$instance/server.pid" "$instance/watchdog.pid"
    : >"$instance/server.out"
    # sshd started by root separates privileges into this fixed folder.
    if is_root; then
        mkdir -p /run/sshd
        chmod 0755 /run/sshd
    fi
    # A restarted instance keeps its host key: clients must find it known.
    [ -s "$instance/host_ed25519" ] ||
        ssh-keygen -q -t ed25519 -N '' -C velmora-test-host -f "$instance/host_ed25519" >/dev/null
    [ -s "$instance/client_key" ] ||
        ssh-keygen -q -t ed25519 -N '' -C velmora-test-client -f "$instance/client_key" >/dev/null
    cp "$instance/client_key.pub" "$instance/authorized_keys"
    chmod 0600 "$instance/authorized_keys" "$instance/host_ed25519" "$instance/client_key"
    local user
    user=$(id -un)
    local password_user="" password_login=no allowed=$user
    PASSWORD=""
    if is_root; then
        ensure_password_user "$PASSWORD_USER" "$PASSWORD_USER_HOME"
        password_user=$PASSWORD_USER
        password_login=yes
        allowed="$user $PASSWORD_USER"
    fi
    local listen_ipv6="" ipv6_host=""
    if [ "$ipv6" = yes ]; then
        listen_ipv6="ListenAddress ::1"
        ipv6_host=::1
    fi
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        PORT=$("$PYTHON" "$HERE/porttool.py" free 1)
        cat >"$instance/sshd_config" <<EOF
ListenAddress 127.0.0.1
$listen_ipv6
Port $PORT
HostKey $instance/host_ed25519
PidFile $instance/sshd.pid
AuthorizedKeysFile $instance/authorized_keys
AllowUsers $allowed
PermitRootLogin prohibit-password
PubkeyAuthentication yes
PasswordAuthentication $password_login
KbdInteractiveAuthentication no
UsePAM no
StrictModes no
UseDNS no
PrintMotd no
PrintLastLog no
PermitUserEnvironment no
AllowTcpForwarding no
X11Forwarding no
MaxStartups 64
MaxSessions 64
ClientAliveInterval 30
LogLevel VERBOSE
Subsystem sftp $sftp_server
EOF
        launch "$instance" "$SSHD" -D -e -f "$instance/sshd_config"
        # The port was free on 127.0.0.1; on ::1 another program may hold it.
        wait_ssh_banner "$PORT" "$LAUNCHED_PID" && { [ "$ipv6" != yes ] || answers_on_ipv6 "$PORT"; } && break
        terminate_recorded "$instance/server.pid"
        if [ "$attempt" -eq $START_ATTEMPTS ]; then
            local why
            why=$(tail -n 3 "$instance/server.out" | tr '\n' ' ')
            if is_root; then
                die "sshd did not start: $why"
            fi
            cannot_run_here "sshd did not start for user $user: $why"
        fi
    done
    local fingerprint
    fingerprint=$(ssh-keygen -l -E sha256 -f "$instance/host_ed25519.pub" | awk '{print $2}')
    write_instance_env "$instance" \
        "HOST=127.0.0.1" \
        "HOST_IPV6=$ipv6_host" \
        "PORT=$PORT" \
        "USER=$user" \
        "KEY=$instance/client_key" \
        "PASSWORD_USER=$password_user" \
        "PASSWORD=$PASSWORD" \
        "HOST_KEY_TYPE=ssh-ed25519" \
        "HOST_KEY_FINGERPRINT=$fingerprint" \
        "HOME_PATH=$(getent passwd "$user" | cut -d: -f6)" \
        "LOG=$instance/server.out"
    STARTED_INSTANCE=$instance
}

start_with_options() {
    local sftp_server=${START_OPTIONS[--sftp-server]:-internal-sftp}
    [[ $sftp_server != *$'\n'* ]] || usage
    start_instance "${START_ARGUMENTS[0]}" "$sftp_server" "${START_OPTIONS[--ipv6]:-no}"
}

VALUE_OPTIONS=(--sftp-server)
FLAG_OPTIONS=(--ipv6)
MAX_SECONDS=${SSH_SERVER_MAX_SECONDS:-$DEFAULT_MAX_SECONDS}

# On one line: a watchdog still running while this file is edited must not read on into the new text.
instance_main 1 1 "$@"; exit
