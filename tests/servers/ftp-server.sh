#!/usr/bin/env bash
# Starts and stops FTP servers on 127.0.0.1 for the tests, each with its own configuration,
# ports, files and logs in an instance folder. README.md in this folder has the details.
#
#   ftp-server.sh start KIND INSTANCE_DIR [ROOT_DIR] [--watch PID] [--max-seconds N] [--target KIND] [--ipv6]
#                [--tls CERT_DIR]
#   ftp-server.sh stop INSTANCE_DIR
#   ftp-server.sh install
#
# KIND is vsftpd, proftpd, pyftpdlib or ftp-proxy. start writes INSTANCE_DIR/env (KEY=value lines)
# and prints it; it exits 77 when the server cannot run for this user (vsftpd without root). --ipv6
# listens on ::1 instead of 127.0.0.1 (vsftpd, proftpd, pyftpdlib; exit 77 on a machine without ::1).
# --tls (vsftpd, proftpd) takes explicit TLS only (AUTH TLS, PROT P, TLS session reuse on data connections)
# with CERT_DIR/server.crt and CERT_DIR/server.key.
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly SERVER_SCRIPT="$HERE/ftp-server.sh"
# shellcheck source=instance-lib.sh
source "$HERE/instance-lib.sh"
readonly PYTHON=/usr/bin/python3
readonly FTP_USER=velmora-ftp
readonly SYSTEM_USER_HOME=/var/lib/velmora-ftp
readonly PASV_COUNT=32
readonly DEFAULT_MAX_SECONDS=3600
readonly START_ATTEMPTS=5
# The address the server listens on: 127.0.0.1, or ::1 with --ipv6.
LISTEN_HOST=127.0.0.1
# The folder of the server's certificate and key with --tls; empty for plain FTP.
TLS_DIR=

# ---------------------------------------------------------------------------------------------
# Server programs

peers_dir() {
    if [ -n "${VELMORA_PEERS_DIR:-}" ]; then
        echo "$VELMORA_PEERS_DIR"
    elif is_root; then
        echo /var/cache/velmora-peers
    else
        echo "${XDG_CACHE_HOME:-$HOME/.cache}/velmora-peers"
    fi
}

# Unpacks a Debian package into DIR/root (once; concurrent callers wait for each other). FILE, one file
# of the package, tells that it was unpacked.
unpack_package() {
    local package=$1 dir=$2 file=$3
    mkdir -p "$dir"
    (
        flock 9
        [ -e "$dir/root$file" ] && exit 0
        local work
        work=$(mktemp -d "$dir/unpack.XXXXXX")
        local apt_options=()
        is_root && apt_options=(-o APT::Sandbox::User=root)
        if ! (cd "$work" && apt-get download -qq "${apt_options[@]}" "$package") >&2; then
            # A machine whose packages were installed earlier may have no package lists yet.
            is_root || exit 1
            apt-get update -qq >&2
            (cd "$work" && apt-get download -qq "${apt_options[@]}" "$package") >&2 || exit 1
        fi
        dpkg-deb -x "$work"/*.deb "$work/root"
        rm -rf "$dir/root"
        mv "$work/root" "$dir/root"
        rm -rf "$work"
    ) 9>"$dir/lock"
}

# Prints the path of a server program. vsftpd and proftpd-core conflict in Debian (both
# provide ftp-server), so the one that is not installed is unpacked into the peers folder.
server_program() {
    local package=$1 program=$2
    if [ -x "$program" ]; then
        echo "$program"
        return 0
    fi
    unpacked_file "$package" "$program"
}

# Prints the path of FILE of a Debian package unpacked into the peers folder, once its libraries are there.
unpacked_file() {
    local package=$1 file=$2
    local dir
    dir=$(peers_dir)/$package
    unpack_package "$package" "$dir" "$file" || die "cannot download the package $package"
    local missing
    missing=$(ldd "$dir/root$file" | awk '/not found/ {print $1}' | tr '\n' ' ')
    [ -z "$missing" ] || die "$package needs libraries that are missing: $missing(install FTP_TEST_PACKAGES from scripts/packages.sh)"
    echo "$dir/root$file"
}

# Prints the folder of proftpd's TLS module for the proftpd program given: Debian 12 ships mod_tls in
# proftpd-mod-crypto, installed beside an installed proftpd, else unpacked like proftpd itself.
proftpd_tls_modules() {
    local program=$1
    local module=/usr/lib/proftpd/mod_tls.so
    if [ "$program" != /usr/sbin/proftpd ] || [ ! -e "$module" ]; then
        module=$(unpacked_file proftpd-mod-crypto "$module")
    fi
    dirname "$module"
}

require_program() {
    [ -x "$1" ] || die "$1 is missing: install FTP_TEST_PACKAGES from scripts/packages.sh"
}

# ---------------------------------------------------------------------------------------------
# The system user vsftpd logs in (through PAM), and that every server acts as when started by root

# Creates the user once, with a random password kept in a file only root can read.
# Sets SYSTEM_PASSWORD.
ensure_system_user() {
    mkdir -p "$SYSTEM_USER_HOME"
    chmod 755 "$SYSTEM_USER_HOME"
    local password_file=$SYSTEM_USER_HOME/password
    (
        flock 9
        if ! getent passwd "$FTP_USER" >/dev/null; then
            # vsftpd changes into the home folder before local_root: it must exist.
            # pam_shells wants a shell listed in /etc/shells.
            useradd --system --user-group --no-create-home --home-dir "$SYSTEM_USER_HOME" \
                --shell /bin/sh "$FTP_USER"
        fi
        local home shell
        home=$(getent passwd "$FTP_USER" | cut -d: -f6)
        shell=$(getent passwd "$FTP_USER" | cut -d: -f7)
        [ "$home" = "$SYSTEM_USER_HOME" ] || usermod --home "$SYSTEM_USER_HOME" "$FTP_USER"
        grep -qxF "$shell" /etc/shells || usermod --shell /bin/sh "$FTP_USER"
        if [ ! -s "$password_file" ]; then
            (umask 077 && openssl rand -hex 16 >"$password_file")
        fi
        local password stored
        password=$(cat "$password_file")
        stored=$(getent shadow "$FTP_USER" | cut -d: -f2)
        if ! hash_matches "$password" "$stored"; then
            printf '%s:%s\n' "$FTP_USER" "$password" | chpasswd -c SHA512
        fi
    ) 9>"$SYSTEM_USER_HOME/.lock"
    SYSTEM_PASSWORD=$(cat "$password_file")
}

# Sets OWNER_UID and OWNER_GID: whom the server acts as. Root hands the files to the test user,
# so that permissions still refuse what they should (root would be refused nothing).
choose_owner() {
    if is_root; then
        ensure_system_user
        OWNER_UID=$(id -u "$FTP_USER")
        OWNER_GID=$(id -g "$FTP_USER")
    else
        OWNER_UID=$(id -u)
        OWNER_GID=$(id -g)
    fi
}

# Creates ROOT with its read-only folder, owned by the user the server acts as.
prepare_root() {
    local instance=$1 root=$2
    mkdir -p "$root/readonly"
    if is_root; then
        chown -R "$OWNER_UID:$OWNER_GID" "$root"
        chown -R 0:0 "$root/readonly"
        if ! setpriv --reuid="$OWNER_UID" --regid="$OWNER_GID" --clear-groups \
            test -r "$root" -a -w "$root" -a -x "$root"; then
            die "$root is not reachable for the user $FTP_USER: make its parent folders searchable (chmod o+x)"
        fi
    fi
    chmod 0555 "$root/readonly"
    # For stop, which gives the read-only folder its write permission back.
    echo "$root" >"$instance/root.path"
}

# ---------------------------------------------------------------------------------------------
# Processes

has_ipv6_loopback() {
    grep -q '^0\{31\}1 .* lo$' /proc/net/if_inet6 2>/dev/null
}

# Whether a 220 greeting comes from [::1]:PORT within SECONDS.
greets_on_ipv6() {
    "$PYTHON" - "$1" "$2" <<'PYTHON'
import socket, sys, time
deadline = time.monotonic() + float(sys.argv[2])
while time.monotonic() < deadline:
    try:
        with socket.create_connection(("::1", int(sys.argv[1])), timeout=1) as sock:
            sock.settimeout(1)
            greeting = sock.recv(512)
            sock.sendall(b"QUIT\r\n")
            sys.exit(0 if greeting.startswith(b"220") else 1)
    except OSError:
        time.sleep(0.1)
sys.exit(1)
PYTHON
}

# Waits for a 220 greeting from PORT on LISTEN_HOST while the server lives.
wait_ready() {
    local port=$1 pid=$2
    local _
    for _ in $(seq 1 40); do
        is_alive "$pid" || return 1
        if [ "$LISTEN_HOST" = ::1 ]; then
            greets_on_ipv6 "$port" 0.5 && return 0
        elif "$PYTHON" "$HERE/porttool.py" greeting "$port" 0.5; then
            return 0
        fi
    done
    return 1
}

stop_instance() {
    local instance=$1 from_watchdog=${2:-no}
    if [ "$from_watchdog" = no ] && is_recorded_process "$instance/watchdog.pid"; then
        kill -TERM "$(recorded_pid "$instance/watchdog.pid")" 2>/dev/null || true
    fi
    rm -f "$instance/watchdog.pid"
    terminate_recorded "$instance/server.pid"
    if [ -d "$instance/target" ]; then
        stop_instance "$instance/target" "$from_watchdog"
    fi
    local root
    root=$(cat "$instance/root.path" 2>/dev/null || true)
    # Lets the caller delete its folder again.
    if [ -n "$root" ] && [ -d "$root/readonly" ]; then
        chmod u+w "$root/readonly"
    fi
    rm -f "$instance/env" "$instance/port"
}

# ---------------------------------------------------------------------------------------------
# Configurations

start_vsftpd() {
    local instance=$1 root=$2
    local program
    program=$(server_program vsftpd /usr/sbin/vsftpd)
    mkdir -p "$instance/empty"
    chmod 0555 "$instance/empty"
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        local base
        base=$("$PYTHON" "$HERE/porttool.py" free $((PASV_COUNT + 1)))
        PORT=$base
        PASV_MIN=$((base + 1))
        PASV_MAX=$((base + PASV_COUNT))
        # Logins and data only over TLS, and data connections must resume the control connection's session.
        local tls_lines=""
        if [ -n "$TLS_DIR" ]; then
            tls_lines="ssl_enable=YES
rsa_cert_file=$TLS_DIR/server.crt
rsa_private_key_file=$TLS_DIR/server.key
force_local_logins_ssl=YES
force_local_data_ssl=YES
require_ssl_reuse=YES
ssl_ciphers=HIGH"
        fi
        # An IPv6 listener takes EPSV, where no address is announced.
        local listen_lines pasv_address_line
        if [ "$LISTEN_HOST" = ::1 ]; then
            listen_lines=$'listen=NO\nlisten_ipv6=YES\nlisten_address6=::1'
            pasv_address_line=""
        else
            listen_lines=$'listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1'
            pasv_address_line="pasv_address=127.0.0.1"
        fi
        cat >"$instance/vsftpd.conf" <<EOF
$listen_lines
listen_port=$PORT
background=NO
seccomp_sandbox=NO
isolate=NO
isolate_network=NO
anonymous_enable=NO
local_enable=YES
write_enable=YES
local_umask=022
chmod_enable=YES
force_dot_files=YES
ls_recurse_enable=YES
ascii_upload_enable=YES
ascii_download_enable=YES
mdtm_write=YES
pasv_enable=YES
$pasv_address_line
pasv_min_port=$PASV_MIN
pasv_max_port=$PASV_MAX
port_enable=YES
connect_from_port_20=NO
chroot_local_user=YES
allow_writeable_chroot=YES
local_root=$root
pam_service_name=vsftpd
userlist_enable=NO
tcp_wrappers=NO
secure_chroot_dir=$instance/empty
xferlog_enable=YES
log_ftp_protocol=YES
vsftpd_log_file=$instance/server.log
$tls_lines
EOF
        launch "$instance" "$program" "$instance/vsftpd.conf"
        wait_ready "$PORT" "$LAUNCHED_PID" && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] || die "vsftpd did not start; see $instance/server.out"
    done
    USER_NAME=$FTP_USER
    PASSWORD=$SYSTEM_PASSWORD
    HOME_PATH=/
}

start_proftpd() {
    local instance=$1 root=$2
    local program
    program=$(server_program proftpd-core /usr/sbin/proftpd)
    USER_NAME=$FTP_USER
    PASSWORD=$(new_password)
    local hash
    hash=$(openssl passwd -6 -stdin <<<"$PASSWORD")
    (
        umask 077
        printf '%s:%s:%s:%s::%s:/bin/sh\n' "$USER_NAME" "$hash" "$OWNER_UID" "$OWNER_GID" "$root" \
            >"$instance/passwd"
        printf '%s:x:%s:\n' "$USER_NAME" "$OWNER_GID" >"$instance/group"
    )
    # Only root can chroot and change users; an unprivileged server shows real paths.
    local privileged=""
    if is_root; then
        privileged="User $FTP_USER
Group $FTP_USER
DefaultRoot ~"
        HOME_PATH=/
    else
        # Without User and Group it would try to become root.
        privileged="User $(id -un)
Group $(id -gn)"
        HOME_PATH=$root
    fi
    # Logins and data only over TLS; data connections resume the control connection's session, which
    # mod_tls requires unless told otherwise.
    local tls_lines=""
    if [ -n "$TLS_DIR" ]; then
        tls_lines="ModulePath $(proftpd_tls_modules "$program")
LoadModule mod_tls.c
TLSEngine on
TLSRSACertificateFile $TLS_DIR/server.crt
TLSRSACertificateKeyFile $TLS_DIR/server.key
TLSRequired on
TLSVerifyClient off
TLSRenegotiate none
TLSLog $instance/tls.log"
    fi
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        local base
        base=$("$PYTHON" "$HERE/porttool.py" free $((PASV_COUNT + 1)))
        PORT=$base
        PASV_MIN=$((base + 1))
        PASV_MAX=$((base + PASV_COUNT))
        cat >"$instance/proftpd.conf" <<EOF
ServerName "velmora test proftpd"
ServerIdent on "velmora test proftpd ready"
ServerType standalone
DefaultServer on
UseIPv6 $([ "$LISTEN_HOST" = ::1 ] && echo on || echo off)
DefaultAddress $LISTEN_HOST
SocketBindTight on
Port $PORT
PassivePorts $PASV_MIN $PASV_MAX
UseReverseDNS off
MaxInstances 50
Umask 022
$privileged
PidFile $instance/proftpd.pid
ScoreboardFile $instance/proftpd.scoreboard
SystemLog $instance/server.log
TransferLog $instance/xfer.log
ExtendedLog $instance/commands.log ALL
WtmpLog off
DelayEngine off
ControlsEngine off
AuthPAM off
AuthOrder mod_auth_file.c
AuthUserFile $instance/passwd
AuthGroupFile $instance/group
RequireValidShell off
RootLogin off
AllowOverwrite on
AllowStoreRestart on
AllowRetrieveRestart on
ListOptions "-A"
$tls_lines
EOF
        launch "$instance" "$program" -n -c "$instance/proftpd.conf"
        wait_ready "$PORT" "$LAUNCHED_PID" && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] || die "proftpd did not start; see $instance/server.out"
    done
}

start_pyftpdlib() {
    local instance=$1 root=$2
    "$PYTHON" -c 'import pyftpdlib' 2>/dev/null ||
        die "python3-pyftpdlib is missing: install FTP_TEST_PACKAGES from scripts/packages.sh"
    USER_NAME=$FTP_USER
    PASSWORD=$(new_password)
    HOME_PATH=/
    local run_as=()
    is_root && run_as=(--run-as "$OWNER_UID:$OWNER_GID")
    rm -f "$instance/port"
    (umask 077 && echo "$PASSWORD" >"$instance/password")
    LAUNCH_INPUT=$instance/password launch "$instance" "$PYTHON" "$HERE/pyftpd_server.py" \
        --user "$USER_NAME" --root "$root" --port-file "$instance/port" --log "$instance/server.log" \
        --host "$LISTEN_HOST" "${run_as[@]}"
    local _
    for _ in $(seq 1 100); do
        [ -s "$instance/port" ] && break
        is_alive "$LAUNCHED_PID" || break
        sleep 0.1
    done
    rm -f "$instance/password"
    PORT=$(cat "$instance/port" 2>/dev/null || true)
    if [ -z "$PORT" ] || ! wait_ready "$PORT" "$LAUNCHED_PID"; then
        terminate_recorded "$instance/server.pid"
        die "pyftpdlib did not start; see $instance/server.out"
    fi
    # Passive ports come from the system's ephemeral range.
    PASV_MIN=
    PASV_MAX=
}

start_ftp_proxy() {
    local instance=$1 root=$2 target_kind=$3
    require_program /usr/sbin/ftp-proxy
    [ "$target_kind" != ftp-proxy ] || die "ftp-proxy cannot relay to another ftp-proxy"
    local target=$instance/target
    mkdir -p "$target"
    # No watchdog of its own: the proxy's stops it together with the proxy.
    start_instance "$target_kind" "$target" "$root" ""
    local target_pid
    target_pid=$(sed -n 's/^PID=//p' "$target/env")
    PORT=$(sed -n 's/^PORT=//p' "$target/env")
    USER_NAME=$(sed -n 's/^USER=//p' "$target/env")
    PASSWORD=$(sed -n 's/^PASSWORD=//p' "$target/env")
    HOME_PATH=$(sed -n 's/^HOME_PATH=//p' "$target/env")
    PASV_MIN=$(sed -n 's/^PASV_MIN=//p' "$target/env")
    PASV_MAX=$(sed -n 's/^PASV_MAX=//p' "$target/env")
    local identity=""
    SERVER_LOG=$instance/server.log
    if is_root; then
        identity="User nobody
Group nogroup"
        # It creates its log afresh (remove, then create) after giving up root.
        mkdir -p "$instance/log"
        chown nobody:nogroup "$instance/log"
        SERVER_LOG=$instance/log/server.log
    fi
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        local base
        base=$("$PYTHON" "$HERE/porttool.py" free $((2 * 16 + 1)))
        PROXY_PORT=$base
        PROXY_PASV_MIN=$((base + 1))
        PROXY_PASV_MAX=$((base + 16))
        cat >"$instance/ftp-proxy.conf" <<EOF
[-Global-]
ServerType standalone
Listen 127.0.0.1
Port $PROXY_PORT
DestinationAddress 127.0.0.1
DestinationPort $PORT
AllowMagicUser yes
PassiveMinDataPort $PROXY_PASV_MIN
PassiveMaxDataPort $PROXY_PASV_MAX
ActiveMinDataPort $((base + 17))
ActiveMaxDataPort $((base + 32))
PidFile $instance/ftp-proxy.pid
LogDestination $SERVER_LOG
LogLevel DBG
TimeOut 300
$identity
EOF
        launch "$instance" /usr/sbin/ftp-proxy -d -n -f "$instance/ftp-proxy.conf"
        wait_ready "$PROXY_PORT" "$LAUNCHED_PID" && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] || die "ftp-proxy did not start; see $instance/server.out"
    done
    PROXY_USER=$USER_NAME@127.0.0.1:$PORT
    EXTRA_ENV="PROXY_PORT=$PROXY_PORT
PROXY_USER=$PROXY_USER
PROXY_PASV_MIN=$PROXY_PASV_MIN
PROXY_PASV_MAX=$PROXY_PASV_MAX
TARGET_KIND=$target_kind
TARGET_PID=$target_pid
TARGET_INSTANCE=$target"
}

# ---------------------------------------------------------------------------------------------
# Commands

start_instance() {
    local kind=$1 instance=$2 root=$3 target_kind=$4
    case $kind in
        vsftpd | proftpd | pyftpdlib | ftp-proxy) ;;
        *) die "unknown kind $kind (vsftpd, proftpd, pyftpdlib, ftp-proxy)" ;;
    esac
    instance=$(realpath -m "$instance")
    [ -n "$root" ] || root=$instance/root
    root=$(realpath -m "$root")
    check_plain_path "$instance"
    check_plain_path "$root"
    mkdir -p "$instance" "$root"
    if [ "$kind" = vsftpd ] && ! is_root; then
        cannot_run_here "vsftpd logs local users in only when started as root"
    fi
    # The outermost instance is stopped again when starting fails (see main).
    STARTING_INSTANCE=${STARTING_INSTANCE:-$instance}
    if is_recorded_process "$instance/server.pid"; then
        die "a server already runs in $instance"
    fi
    rm -f "$instance/env" "$instance/server.pid" "$instance/watchdog.pid"
    : >"$instance/server.out"
    # The user the server acts as walks through the instance folder to reach the default ROOT.
    is_root && chmod go+x "$instance"
    choose_owner
    prepare_root "$instance" "$root"

    PORT='' PASV_MIN='' PASV_MAX='' USER_NAME='' PASSWORD='' HOME_PATH='' EXTRA_ENV=''
    SERVER_LOG=$instance/server.log
    case $kind in
        vsftpd) start_vsftpd "$instance" "$root" ;;
        proftpd) start_proftpd "$instance" "$root" ;;
        pyftpdlib) start_pyftpdlib "$instance" "$root" ;;
        ftp-proxy) start_ftp_proxy "$instance" "$root" "${target_kind:-pyftpdlib}" ;;
    esac

    write_instance_env "$instance" \
        "KIND=$kind" \
        "HOST=$LISTEN_HOST" \
        "PORT=$PORT" \
        "USER=$USER_NAME" \
        "PASSWORD=$PASSWORD" \
        "ROOT=$root" \
        "HOME_PATH=$HOME_PATH" \
        "PASV_MIN=$PASV_MIN" \
        "PASV_MAX=$PASV_MAX" \
        "OWNER_UID=$OWNER_UID" \
        "OWNER_GID=$OWNER_GID" \
        "LOG=$SERVER_LOG" \
        ${EXTRA_ENV:+"$EXTRA_ENV"}
    STARTED_INSTANCE=$instance
}

command_install() {
    server_program vsftpd /usr/sbin/vsftpd >/dev/null
    local proftpd
    proftpd=$(server_program proftpd-core /usr/sbin/proftpd)
    proftpd_tls_modules "$proftpd" >/dev/null
    require_program /usr/sbin/ftp-proxy
    "$PYTHON" -c 'import pyftpdlib' || die "python3-pyftpdlib is missing"
}

start_with_options() {
    if [ -n "${START_OPTIONS[--tls]:-}" ]; then
        case ${START_ARGUMENTS[0]} in
            vsftpd | proftpd) ;;
            *) die "--tls is for vsftpd and proftpd" ;;
        esac
        TLS_DIR=$(realpath "${START_OPTIONS[--tls]}")
        [ -r "$TLS_DIR/server.crt" ] && [ -r "$TLS_DIR/server.key" ] || die "$TLS_DIR needs server.crt and server.key"
    fi
    if [ "${START_OPTIONS[--ipv6]:-no}" = yes ]; then
        [ "${START_ARGUMENTS[0]}" != ftp-proxy ] || die "ftp-proxy listens on 127.0.0.1 only"
        has_ipv6_loopback || cannot_run_here "this machine has no ::1"
        LISTEN_HOST=::1
    fi
    start_instance "${START_ARGUMENTS[0]}" "${START_ARGUMENTS[1]}" "${START_ARGUMENTS[2]:-}" \
        "${START_OPTIONS[--target]:-}"
}

VALUE_OPTIONS=(--target --tls)
FLAG_OPTIONS=(--ipv6)
MAX_SECONDS=${FTP_SERVER_MAX_SECONDS:-$DEFAULT_MAX_SECONDS}

# On one line: a watchdog still running while this file is edited must not read on into the new text.
instance_main 2 3 "$@"; exit
