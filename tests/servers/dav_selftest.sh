#!/usr/bin/env bash
# Starts each WebDAV test server (and squid in front of Apache), checks it with curl, and stops it
# again; then plays the hostile scenarios of the fake server against curl. One line per server
# ("ok", "FAILED (reason)" or "skipped (reason)"), then a count.
#   dav_selftest.sh [NAME...]   (default: all; names as printed)
set -uo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
SERVER=$HERE/dav-server.sh
FAKE=$HERE/fake_http.py
SCENARIOS=$HERE/dav-scenarios
ALL=(apache apache-basic apache-digest apache-tls apache-root apache-svn nginx nginx-basic-tls lighttpd
    lighttpd-basic lighttpd-digest rclone rclone-basic squid squid-auth fake)
WORK=$(mktemp -d /tmp/velmora-dav-selftest.XXXXXX)
# The server user walks through it to reach its files.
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

env_value() { sed -n "s/^$2=//p" "$1/env"; }

# Starts a server; prints why on failure. Returns start's status (77: cannot run here).
start_server() {
    local kind=$1 instance=$2
    shift 2
    local status=0
    STARTED+=("$instance")
    "$SERVER" start "$kind" "$instance" --watch $$ --max-seconds 300 "$@" >"$instance.start" 2>&1 || status=$?
    [ $status -eq 0 ] || tail -n 1 "$instance.start"
    return $status
}

stop_server() {
    local instance=$1
    local pid
    pid=$(env_value "$instance" PID)
    "$SERVER" stop "$instance"
    if [ -n "$pid" ] && [ -r "/proc/$pid/stat" ] && [ "$(sed 's/.*) //' "/proc/$pid/stat" | awk '{print $1}')" != Z ]; then
        echo "still running after stop"
        return 1
    fi
    return 0
}

# curl with the instance's login, read from files (never from the command line).
# Sets CURL (array) and URL.
prepare_curl() {
    local instance=$1
    local scheme port base auth user password ca
    scheme=$(env_value "$instance" SCHEME)
    port=$(env_value "$instance" PORT)
    base=$(env_value "$instance" BASE_PATH)
    auth=$(env_value "$instance" AUTH)
    user=$(env_value "$instance" USER)
    password=$(env_value "$instance" PASSWORD)
    ca=$(env_value "$instance" CA_FILE)
    CURL=(curl -sS --noproxy '*' --max-time 20)
    if [ "$auth" != none ]; then
        (umask 077 && printf 'machine %s\nlogin %s\npassword %s\n' 127.0.0.1 "$user" "$password" localhost "$user" "$password" >"$instance.netrc")
        CURL+=(--netrc-file "$instance.netrc" "--$auth")
    fi
    [ -z "$ca" ] || CURL+=(--cacert "$ca")
    URL=$scheme://127.0.0.1:$port${base%/}
}

# Prints the status code of a request; the body goes to $WORK/body.
status_of() {
    "${CURL[@]}" -o "$WORK/body" -w '%{http_code}' "$@" 2>>"$WORK/curl.log" || true
}

# expect WHAT ACTUAL ALLOWED...: prints the failure and returns 1 unless ACTUAL is allowed.
expect() {
    local what=$1 actual=$2
    shift 2
    local allowed
    for allowed in "$@"; do
        [ "$actual" = "$allowed" ] && return 0
    done
    echo "$what gave $actual, expected $*"
    return 1
}

readonly LOCK_BODY='<?xml version="1.0" encoding="utf-8"?>
<D:lockinfo xmlns:D="DAV:"><D:lockscope><D:exclusive/></D:lockscope><D:locktype><D:write/></D:locktype><D:owner>selftest</D:owner></D:lockinfo>'
# A name with a blank, "+", "%", "#", "?", a quote and UTF-8, as sent and as stored.
readonly ODD_URL_NAME='a%20b+c%25d%23e%3Ff%27g%C3%BC.txt'
readonly ODD_DISK_NAME="a b+c%d#e?f'gü.txt"

# The WebDAV checks against a started instance; prints the first failure.
check_dav() {
    local instance=$1 lock_expected=$2
    prepare_curl "$instance"
    local root
    root=$(env_value "$instance" ROOT)
    local payload=$WORK/payload
    [ -f "$payload" ] || head -c 1048577 /dev/urandom >"$payload"
    local want
    want=$(sha256sum <"$payload" | cut -d' ' -f1)

    if [ "$(env_value "$instance" AUTH)" != none ]; then
        local anonymous ca tls=()
        ca=$(env_value "$instance" CA_FILE)
        [ -z "$ca" ] || tls=(--cacert "$ca")
        anonymous=$(curl -sS --noproxy '*' --max-time 20 -o /dev/null -w '%{http_code}' "${tls[@]}" \
            -X PROPFIND -H 'Depth: 0' "$URL/" 2>>"$WORK/curl.log")
        expect "PROPFIND without login" "$anonymous" 401 || return 1
    fi
    expect "PROPFIND Depth 1" "$(status_of -X PROPFIND -H 'Depth: 1' "$URL/")" 207 || return 1
    grep -q '/readonly/</D:href>' "$WORK/body" || { echo "the listing misses readonly/"; return 1; }
    expect "PUT" "$(status_of -T "$payload" "$URL/payload.bin")" 201 || return 1
    expect "GET" "$(status_of "$URL/payload.bin")" 200 || return 1
    [ "$(sha256sum <"$WORK/body" | cut -d' ' -f1)" = "$want" ] || { echo "GET gave other bytes"; return 1; }
    expect "PUT over a file" "$(status_of -T "$payload" "$URL/payload.bin")" 200 201 204 || return 1
    expect "PUT of an odd name" "$(status_of -T "$payload" "$URL/$ODD_URL_NAME")" 201 || return 1
    if [ "$(env_value "$instance" KIND)" != apache-svn ] && [ ! -f "$root/$ODD_DISK_NAME" ]; then
        echo "the odd name is not stored as $ODD_DISK_NAME"
        return 1
    fi
    expect "MKCOL" "$(status_of -X MKCOL "$URL/sub/")" 201 || return 1
    expect "COPY" "$(status_of -X COPY -H "Destination: $URL/sub/copy.bin" "$URL/payload.bin")" 201 204 || return 1
    expect "MOVE" "$(status_of -X MOVE -H "Destination: $URL/sub/moved.bin" "$URL/sub/copy.bin")" 201 204 || return 1
    expect "GET after MOVE" "$(status_of "$URL/sub/moved.bin")" 200 || return 1
    [ "$(sha256sum <"$WORK/body" | cut -d' ' -f1)" = "$want" ] || { echo "MOVE changed the bytes"; return 1; }
    expect "DELETE" "$(status_of -X DELETE "$URL/sub/moved.bin")" 204 || return 1
    expect "GET after DELETE" "$(status_of "$URL/sub/moved.bin")" 404 || return 1
    local refused=403
    # rclone answers a write that its file system refuses with 405.
    [ "$(env_value "$instance" KIND)" != rclone ] || refused=405
    expect "PUT into readonly/" "$(status_of -T "$payload" "$URL/readonly/refused.bin")" $refused || return 1
    expect "GET of the refused file" "$(status_of "$URL/readonly/refused.bin")" 404 || return 1
    if [ "$lock_expected" = yes ]; then
        expect "LOCK" "$(status_of -X LOCK -H 'Content-Type: application/xml' -H 'Timeout: Second-60' \
            --data "$LOCK_BODY" "$URL/payload.bin")" 200 || return 1
        grep -q 'opaquelocktoken:\|urn:uuid:\|locktoken' "$WORK/body" || { echo "LOCK gave no lock token"; return 1; }
        expect "second LOCK" "$(status_of -X LOCK -H 'Content-Type: application/xml' \
            --data "$LOCK_BODY" "$URL/payload.bin")" 423 || return 1
        expect "PUT without the lock token" "$(status_of -T "$payload" "$URL/payload.bin")" 423 || return 1
    fi
    if [ "$(env_value "$instance" SCHEME)" = https ]; then
        local unverified=0
        curl -sS --noproxy '*' --max-time 20 -o /dev/null "$URL/" 2>>"$WORK/curl.log" || unverified=$?
        expect "HTTPS without the test CA (curl exit)" "$unverified" 60 || return 1
        expect "HTTPS through localhost" "$(status_of -X PROPFIND -H 'Depth: 0' \
            "${URL/127.0.0.1/localhost}/")" 207 || return 1
    fi
    return 0
}

# The versioning requests that mod_dav_svn answers.
check_svn_versions() {
    local instance=$1
    prepare_curl "$instance"
    expect "PROPFIND checked-in" "$(status_of -X PROPFIND -H 'Depth: 0' --data \
        '<?xml version="1.0"?><D:propfind xmlns:D="DAV:"><D:prop><D:checked-in/><D:version-name/></D:prop></D:propfind>' \
        "$URL/payload.bin")" 207 || return 1
    grep -q '/svn/!svn/ver/[0-9]*/payload.bin' "$WORK/body" || { echo "no checked-in version href"; return 1; }
    expect "CHECKOUT of the public URL" "$(status_of -X CHECKOUT "$URL/payload.bin")" 405 || return 1
    expect "REPORT log" "$(status_of -X REPORT -H 'Depth: 0' --data \
        '<?xml version="1.0"?><S:log-report xmlns:S="svn:"><S:start-revision>0</S:start-revision><S:end-revision>-1</S:end-revision><S:path></S:path></S:log-report>' \
        "$URL/")" 200 || return 1
    grep -q '<S:log-item>' "$WORK/body" || { echo "REPORT log lists no revision"; return 1; }
}

run_dav() {
    local name=$1 kind=$2 lock_expected=$3
    shift 3
    local instance=$WORK/$name reason status=0
    reason=$(start_server "$kind" "$instance" "$@") || status=$?
    if [ $status -eq 77 ]; then
        echo "$name skipped ($reason)"
        return 77
    fi
    if [ $status -ne 0 ]; then
        echo "$name FAILED (start: $reason)"
        return 1
    fi
    reason=$(check_dav "$instance" "$lock_expected") || status=1
    if [ $status -eq 0 ] && [ "$kind" = apache-svn ]; then
        reason=$(check_svn_versions "$instance") || status=1
    fi
    local stopped
    stopped=$(stop_server "$instance") || { status=1; reason="$reason $stopped"; }
    if [ $status -eq 0 ]; then
        echo "$name ok"
    else
        echo "$name FAILED ($reason)"
    fi
    return $status
}

# squid in front of Apache: a GET and a PROPFIND through the proxy, with and without its login.
check_proxy() {
    local proxy=$1 target=$2
    local proxy_port port root auth
    proxy_port=$(env_value "$proxy" PORT)
    port=$(env_value "$target" PORT)
    root=$(env_value "$target" ROOT)
    auth=$(env_value "$proxy" AUTH)
    cp "$WORK/payload" "$root/through-proxy.bin"
    local url=http://127.0.0.1:$port/dav
    local config=$proxy.curlrc
    (
        umask 077
        printf 'proxy = "http://127.0.0.1:%s"\n' "$proxy_port"
        [ "$auth" = none ] || printf 'proxy-user = "%s:%s"\n' \
            "$(env_value "$proxy" PROXY_USER)" "$(env_value "$proxy" PROXY_PASSWORD)"
    ) >"$config"
    CURL=(curl -sS --max-time 20 -K "$config")
    expect "GET through squid" "$(status_of "$url/through-proxy.bin")" 200 || return 1
    cmp -s "$WORK/body" "$WORK/payload" || { echo "GET through squid gave other bytes"; return 1; }
    expect "PROPFIND through squid" "$(status_of -X PROPFIND -H 'Depth: 1' "$url/")" 207 || return 1
    grep -q 'through-proxy.bin' "$WORK/body" || { echo "the listing through squid misses the file"; return 1; }
    if [ "$auth" != none ]; then
        CURL=(curl -sS --max-time 20 --proxy "http://127.0.0.1:$proxy_port")
        expect "GET through squid without its login" "$(status_of "$url/through-proxy.bin")" 407 || return 1
    fi
    grep -q "through-proxy.bin" "$(dirname "$(env_value "$proxy" LOG)")/access.log" ||
        { echo "squid's access log does not show the request"; return 1; }
}

run_squid() {
    local name=$1
    shift
    local target=$WORK/$name-apache proxy=$WORK/$name reason status=0
    [ -f "$WORK/payload" ] || head -c 1048577 /dev/urandom >"$WORK/payload"
    if ! reason=$(start_server apache "$target"); then
        echo "$name FAILED (start apache: $reason)"
        return 1
    fi
    reason=$(start_server squid "$proxy" "$@") || status=$?
    if [ $status -ne 0 ]; then
        "$SERVER" stop "$target"
        [ $status -eq 77 ] && { echo "$name skipped ($reason)"; return 77; }
        echo "$name FAILED (start: $reason)"
        return 1
    fi
    reason=$(check_proxy "$proxy" "$target") || status=1
    local stopped
    stopped=$(stop_server "$proxy") || { status=1; reason="$reason $stopped"; }
    stopped=$(stop_server "$target") || { status=1; reason="$reason apache $stopped"; }
    if [ $status -eq 0 ]; then
        echo "$name ok"
    else
        echo "$name FAILED ($reason)"
    fi
    return $status
}

# Plays a scenario against curl: curl must end with one of the exit codes given, the fake with 0.
play() {
    local scenario=$1 curl_codes=$2
    shift 2
    local dir=$WORK/fake
    mkdir -p "$dir"
    local name
    name=$(basename "$scenario" .scn)
    "$FAKE" "$scenario" --transcript "$dir/$name.transcript" --timeout 15 >"$dir/$name.port" &
    local fake_pid=$! _
    for _ in $(seq 1 50); do
        [ -s "$dir/$name.port" ] && break
        sleep 0.05
    done
    local port
    port=$(head -n 1 "$dir/$name.port")
    [ -n "$port" ] || { echo "$name: no port"; kill "$fake_pid"; return 1; }
    local path code
    for path in "$@"; do
        code=0
        curl -sS --noproxy '*' --max-time 2 -o /dev/null "${path//PORT/$port}" 2>>"$WORK/curl.log" || code=$?
        case " $curl_codes " in
            *" $code "*) ;;
            *) echo "$name: curl exit $code, expected one of $curl_codes"; kill "$fake_pid"; return 1 ;;
        esac
    done
    local status=0
    wait "$fake_pid" || status=$?
    [ $status -eq 0 ] || { echo "$name: fake exit $status: $(grep mismatch "$dir/$name.transcript" | head -1)"; return 1; }
    # The head was recorded byte for byte.
    grep -q '^1 head Host: 127.0.0.1:'"$port"'\\r\\n$' "$dir/$name.transcript" ||
        { echo "$name: the transcript misses the Host line"; return 1; }
}

run_fake() {
    local reason status=0
    reason=$(
        set -e
        play "$SCENARIOS/dotdot-href.scn" 0 "-XPROPFIND" "-HDepth: 1" "http://127.0.0.1:PORT/dav/"
        play "$SCENARIOS/foreign-href.scn" 0 "-XPROPFIND" "http://127.0.0.1:PORT/dav/"
        play "$SCENARIOS/loop.scn" 0 "-XPROPFIND" "http://127.0.0.1:PORT/dav/loop/" \
            "-XPROPFIND" "http://127.0.0.1:PORT/dav/loop/again/"
        play "$SCENARIOS/truncated-body.scn" 18 "http://127.0.0.1:PORT/dav/file.bin"
        play "$SCENARIOS/truncated-listing.scn" 18 "-XPROPFIND" "http://127.0.0.1:PORT/dav/"
        play "$SCENARIOS/bad-status-line.scn" "0 1 8" "http://127.0.0.1:PORT/1" "http://127.0.0.1:PORT/2" \
            "http://127.0.0.1:PORT/3" "http://127.0.0.1:PORT/4"
        play "$SCENARIOS/stall.scn" 28 "http://127.0.0.1:PORT/dav/stalled.bin"
        play "$SCENARIOS/reset.scn" "52 56" "http://127.0.0.1:PORT/dav/"
    ) || status=1
    if [ $status -eq 0 ]; then
        echo "fake ok"
    else
        echo "fake FAILED ($reason)"
    fi
    return $status
}

run_one() {
    case $1 in
        apache) run_dav apache apache yes ;;
        apache-basic) run_dav apache-basic apache yes --auth basic ;;
        apache-digest) run_dav apache-digest apache yes --auth digest ;;
        apache-tls) run_dav apache-tls apache yes --tls ;;
        # mod_dav_svn refuses anonymous locks (501), hence the login.
        apache-root) run_dav apache-root apache-root yes --auth basic ;;
        apache-svn) run_dav apache-svn apache-svn yes --auth basic ;;
        nginx) run_dav nginx nginx yes ;;
        nginx-basic-tls) run_dav nginx-basic-tls nginx yes --auth basic --tls ;;
        lighttpd) run_dav lighttpd lighttpd yes ;;
        lighttpd-basic) run_dav lighttpd-basic lighttpd yes --auth basic ;;
        lighttpd-digest) run_dav lighttpd-digest lighttpd yes --auth digest ;;
        rclone) run_dav rclone rclone yes ;;
        rclone-basic) run_dav rclone-basic rclone yes --auth basic ;;
        squid) run_squid squid ;;
        squid-auth) run_squid squid-auth --auth basic ;;
        fake) run_fake ;;
        *) echo "$1 FAILED (unknown name; known: ${ALL[*]})"; return 1 ;;
    esac
}

main() {
    local names=("$@")
    [ ${#names[@]} -gt 0 ] || names=("${ALL[@]}")
    local passed=0 failed=0 skipped=0 name status
    for name in "${names[@]}"; do
        status=0
        run_one "$name" || status=$?
        case $status in
            0) passed=$((passed + 1)) ;;
            77) skipped=$((skipped + 1)) ;;
            *) failed=$((failed + 1)) ;;
        esac
    done
    echo "$passed passed, $failed failed, $skipped skipped"
    [ $failed -eq 0 ]
}

main "$@"
