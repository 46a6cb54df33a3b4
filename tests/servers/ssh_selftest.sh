#!/usr/bin/env bash
# Starts the SSH test server, checks it with OpenSSH's own ssh and sftp (key login, a shell
# command, a password login when started by root, an upload and a download with equal checksums, a restart that keeps the host key),
# and stops it again; the same upload and download against rclone's SFTP server (sftp) and
# dropbear (scp). One line per check ("ok", "FAILED (reason)" or "skipped (reason)").
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SERVER=$HERE/ssh-server.sh
WORK=$(mktemp -d /tmp/velmora-ssh-selftest.XXXXXX)
INSTANCE=$WORK/instance
failed=0

cleanup() {
    "$SERVER" stop "$INSTANCE" >/dev/null 2>&1
    "$HERE/rclone-sftp-server.sh" stop "$WORK/rclone" >/dev/null 2>&1
    "$HERE/dropbear-server.sh" stop "$WORK/dropbear" >/dev/null 2>&1
    rm -rf "$WORK"
}
trap cleanup EXIT

env_value() { sed -n "s/^$1=//p" "$INSTANCE/env"; }

report() {
    local name=$1 outcome=$2
    printf '%-28s %s\n' "$name" "$outcome"
    case $outcome in FAILED*) failed=1 ;; esac
}

start_server() {
    local status=0
    "$SERVER" start "$INSTANCE" --watch $$ --max-seconds 300 >"$WORK/start.out" 2>&1 || status=$?
    return $status
}

ssh_options() {
    echo "-i $(env_value KEY) -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=$WORK/known_hosts"
}

# Starts the server of SCRIPT in WORK/NAME, sends a file into the server's folder named by the env
# key FOLDER_KEY and back with TOOL (sftp or scp), compares the checksums, stops the server.
check_peer() {
    local name=$1 script=$2 tool=$3 folder_key=$4
    local instance=$WORK/$name status=0
    "$HERE/$script" start "$instance" --watch $$ --max-seconds 300 >"$WORK/$name.start" 2>&1 || status=$?
    if [ $status -eq 77 ]; then
        report "$name" "skipped ($(tail -n 1 "$WORK/$name.start"))"
        return
    elif [ $status -ne 0 ]; then
        report "$name" "FAILED ($(tail -n 1 "$WORK/$name.start"))"
        return
    fi
    local port user key folder
    port=$(sed -n 's/^PORT=//p' "$instance/env")
    user=$(sed -n 's/^USER=//p' "$instance/env")
    key=$(sed -n 's/^KEY=//p' "$instance/env")
    folder=$(sed -n "s/^$folder_key=//p" "$instance/env")
    head -c 3000000 /dev/urandom >"$WORK/$name.data"
    local options=(-i "$key" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile="$WORK/known_hosts")
    local moved=0
    if [ "$tool" = sftp ]; then
        printf 'put %s %s/%s.up\nget %s/%s.up %s\n' "$WORK/$name.data" "$folder" "$name" "$folder" "$name" \
            "$WORK/$name.back" >"$WORK/$name.batch"
        sftp "${options[@]}" -P "$port" -b "$WORK/$name.batch" "$user@127.0.0.1" >"$WORK/$name.out" 2>&1 || moved=1
    else
        scp -O "${options[@]}" -P "$port" "$WORK/$name.data" "$user@127.0.0.1:$folder/$name.up" \
            >"$WORK/$name.out" 2>&1 &&
            scp -O "${options[@]}" -P "$port" "$user@127.0.0.1:$folder/$name.up" "$WORK/$name.back" \
                >>"$WORK/$name.out" 2>&1 || moved=1
        ssh "${options[@]}" -p "$port" "$user@127.0.0.1" "rm -f $folder/$name.up" >/dev/null 2>&1
    fi
    if [ $moved -eq 0 ] && [ "$(sha256sum <"$WORK/$name.data")" = "$(sha256sum <"$WORK/$name.back")" ]; then
        report "$name $tool upload and download" ok
    else
        report "$name $tool upload and download" "FAILED ($(tail -n 1 "$WORK/$name.out"))"
    fi
    "$HERE/$script" stop "$instance"
}

# The servers' own users must reach their folders in here.
chmod 0711 "$WORK"
check_peer rclone rclone-sftp-server.sh sftp HOME_PATH
check_peer dropbear dropbear-server.sh scp ROOT

status=0
start_server || status=$?
if [ $status -eq 77 ]; then
    report "sshd" "skipped ($(tail -n 1 "$WORK/start.out"))"
    exit 0
elif [ $status -ne 0 ]; then
    report "sshd" "FAILED ($(tail -n 1 "$WORK/start.out"))"
    exit 1
fi
report "sshd start" ok
port=$(env_value PORT)
user=$(env_value USER)
fingerprint=$(env_value HOST_KEY_FINGERPRINT)

# shellcheck disable=SC2046
if [ "$(ssh $(ssh_options) -p "$port" "$user@127.0.0.1" 'echo "one two"' 2>"$WORK/ssh.err")" = "one two" ]; then
    report "key login and command" ok
else
    report "key login and command" "FAILED ($(tail -n 1 "$WORK/ssh.err"))"
fi

password_user=$(env_value PASSWORD_USER)
if [ -n "$password_user" ]; then
    # ssh asks the password from an askpass program: it stays off every command line.
    printf '#!/bin/sh\nsed -n "s/^PASSWORD=//p" %s\n' "$INSTANCE/env" >"$WORK/askpass"
    chmod 700 "$WORK/askpass"
    if [ "$(SSH_ASKPASS="$WORK/askpass" SSH_ASKPASS_REQUIRE=force setsid ssh -o PubkeyAuthentication=no \
        -o StrictHostKeyChecking=no -o UserKnownHostsFile="$WORK/known_hosts" -p "$port" \
        "$password_user@127.0.0.1" 'id -un' </dev/null 2>"$WORK/password.err")" = "$password_user" ]; then
        report "password login" ok
    else
        report "password login" "FAILED ($(tail -n 1 "$WORK/password.err"))"
    fi
else
    report "password login" "skipped (only when started by root)"
fi

head -c 3000000 /dev/urandom >"$WORK/data"
cat >"$WORK/batch" <<EOF
put $WORK/data $WORK/uploaded
get $WORK/uploaded $WORK/downloaded
EOF
# shellcheck disable=SC2046
if sftp $(ssh_options) -P "$port" -b "$WORK/batch" "$user@127.0.0.1" >"$WORK/sftp.out" 2>&1 &&
    [ "$(sha256sum <"$WORK/data")" = "$(sha256sum <"$WORK/downloaded")" ]; then
    report "sftp upload and download" ok
else
    report "sftp upload and download" "FAILED ($(tail -n 1 "$WORK/sftp.out"))"
fi

pid=$(env_value PID)
"$SERVER" stop "$INSTANCE"
if [ -r "/proc/$pid/stat" ] && [ "$(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $1}')" != Z ]; then
    report "stop" "FAILED (sshd $pid still running)"
else
    report "stop" ok
fi

if start_server && [ "$(env_value HOST_KEY_FINGERPRINT)" = "$fingerprint" ]; then
    report "restart keeps the host key" ok
else
    report "restart keeps the host key" "FAILED ($(tail -n 1 "$WORK/start.out"))"
fi
exit $failed
