#!/usr/bin/env bash
# Starts each FTP test server, logs in with curl, lists, downloads and uploads a file in
# passive and in active mode, checks the bytes, and stops it again; then plays a short
# scenario of the fake server. One line per server ("ok", "FAILED" or "skipped"), then a count.
#   selftest.sh [KIND...]   (default: vsftpd proftpd pyftpdlib ftp-proxy fake)
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SERVER=$HERE/ftp-server.sh
WORK=$(mktemp -d /tmp/velmora-ftp-selftest.XXXXXX)
chmod 755 "$WORK"
STARTED=()

cleanup() {
    local instance
    for instance in "${STARTED[@]}"; do
        "$SERVER" stop "$instance" >/dev/null 2>&1
    done
    rm -rf "$WORK"
}
trap cleanup EXIT

# curl reads the password from a netrc file: never from its command line.
write_netrc() {
    local file=$1 user=$2 password=$3
    (umask 077 && printf 'machine 127.0.0.1\nlogin %s\npassword %s\n' "$user" "$password" >"$file")
}

env_value() { sed -n "s/^$2=//p" "$1/env"; }

# Runs the curl checks against one started instance; prints what failed to stderr.
check_transfers() {
    local instance=$1 port=$2 user=$3 log=$4
    local root password owner
    root=$(env_value "$instance" ROOT)
    password=$(env_value "$instance" PASSWORD)
    owner=$(env_value "$instance" OWNER_UID):$(env_value "$instance" OWNER_GID)
    local netrc=$instance/netrc
    write_netrc "$netrc" "$user" "$password"
    local curl=(curl -sS --netrc-file "$netrc" --max-time 30)
    local url=ftp://127.0.0.1:$port

    head -c 1048577 /dev/urandom >"$instance/payload"
    cp "$instance/payload" "$root/download.bin"
    [ "$(id -u)" -ne 0 ] || chown "$owner" "$root/download.bin"

    local mode options
    for mode in passive active; do
        # PASV and PORT, the commands our engine uses; curl would prefer EPSV and EPRT.
        if [ $mode = passive ]; then
            options=(--disable-epsv)
        else
            options=(--disable-eprt -P 127.0.0.1)
        fi
        local listing
        if ! listing=$("${curl[@]}" "${options[@]}" "$url/" 2>>"$log"); then
            echo "$mode list failed" >&2
            return 1
        fi
        if ! grep -q 'download\.bin' <<<"$listing" || ! grep -q 'readonly' <<<"$listing"; then
            echo "$mode list misses entries: $listing" >&2
            return 1
        fi
        rm -f "$instance/got"
        if ! "${curl[@]}" "${options[@]}" -o "$instance/got" "$url/download.bin" 2>>"$log" ||
            ! cmp -s "$instance/payload" "$instance/got"; then
            echo "$mode download failed or differs" >&2
            return 1
        fi
        if ! "${curl[@]}" "${options[@]}" -T "$instance/payload" "$url/upload-$mode.bin" 2>>"$log" ||
            ! cmp -s "$instance/payload" "$root/upload-$mode.bin"; then
            echo "$mode upload failed or differs" >&2
            return 1
        fi
    done
    if "${curl[@]}" -T "$instance/payload" "$url/readonly/refused.bin" 2>>"$log" ||
        [ -e "$root/readonly/refused.bin" ]; then
        echo "an upload into readonly/ was not refused" >&2
        return 1
    fi
    return 0
}

check_server() {
    local kind=$1
    local instance=$WORK/$kind
    local status=0
    "$SERVER" start "$kind" "$instance" --watch $$ >"$WORK/$kind.start" 2>&1 || status=$?
    [ -d "$instance" ] && STARTED+=("$instance")
    if [ $status -eq 77 ]; then
        echo "$kind skipped ($(tail -1 "$WORK/$kind.start"))"
        return 77
    fi
    if [ $status -ne 0 ]; then
        echo "$kind FAILED (start: $(tail -1 "$WORK/$kind.start"))"
        return 1
    fi
    local port user
    if [ "$kind" = ftp-proxy ]; then
        port=$(env_value "$instance" PROXY_PORT)
        user=$(env_value "$instance" PROXY_USER)
    else
        port=$(env_value "$instance" PORT)
        user=$(env_value "$instance" USER)
    fi
    local reason
    if reason=$(check_transfers "$instance" "$port" "$user" "$WORK/$kind.curl" 2>&1); then
        status=0
    else
        status=1
    fi
    local pid
    pid=$(env_value "$instance" PID)
    "$SERVER" stop "$instance"
    if [ -d "/proc/$pid" ] && [ "$(awk '{print $3}' "/proc/$pid/stat" 2>/dev/null)" != Z ]; then
        reason="still running after stop"
        status=1
    fi
    if [ $status -eq 0 ]; then
        echo "$kind ok"
    else
        echo "$kind FAILED ($reason)"
    fi
    return $status
}

check_fake() {
    local dir=$WORK/fake
    mkdir -p "$dir"
    cat >"$dir/scenario" <<'EOF'
send 220 fake ready
expect USER alice
send 331 Password required
expect PASS s3cret
send 230 Logged in
expect PWD
send 257 "/"
expect EPSV
send 500 Not here
pasv host=10.9.8.7
expect TYPE A
send 200 Type set
expect LIST
send 150 Listing
data text -rw-r--r-- 1 u g 5 Jan 01 2020 a.txt\ndrwxr-xr-x 2 u g 4096 Jan 01 2020 sub\n
data-close
send 226 Done
expect QUIT
send 221 Bye
expect-close 5
EOF
    write_netrc "$dir/netrc" alice s3cret
    local port listing status=0
    exec {fake_out}< <(/usr/bin/python3 "$HERE/fake_ftp.py" "$dir/scenario" \
        --transcript "$dir/transcript" --timeout 20; echo "exit $?")
    read -r port <&"$fake_out"
    listing=$(curl -sS --netrc-file "$dir/netrc" --max-time 20 "ftp://127.0.0.1:$port/" 2>&1) || status=1
    local result
    read -r result <&"$fake_out"
    exec {fake_out}<&-
    local reason=""
    [ "$result" = "exit 0" ] || reason="fake server: $result, see its transcript"
    grep -q '^drwxr-xr-x 2 u g 4096 Jan 01 2020 sub$' <<<"$listing" || reason="curl listed: $listing"
    grep -q '^1 data-accept 127\.0\.0\.1:' "$dir/transcript" || reason="no data connection on 127.0.0.1"
    if [ $status -eq 0 ] && [ -z "$reason" ]; then
        echo "fake ok"
        return 0
    fi
    echo "fake FAILED (${reason:-curl failed})"
    return 1
}

kinds=("$@")
[ ${#kinds[@]} -gt 0 ] || kinds=(vsftpd proftpd pyftpdlib ftp-proxy fake)
passed=0
failed=0
skipped=0
for kind in "${kinds[@]}"; do
    if [ "$kind" = fake ]; then
        check_fake
    else
        check_server "$kind"
    fi
    case $? in
        0) passed=$((passed + 1)) ;;
        77) skipped=$((skipped + 1)) ;;
        *) failed=$((failed + 1)) ;;
    esac
done
echo "$passed passed, $failed failed, $skipped skipped"
[ $failed -eq 0 ]
