#!/usr/bin/env bash
# A first look at the suite: starts a small FTP server on 127.0.0.1 over a demo folder, then runs
# trenko as a console user would: lists the folder, downloads a file, uploads one.
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" python3-pyftpdlib

echo "== building trenko"
cmake --preset release >/dev/null
cmake --build --preset release --target trenko >/dev/null
trenko="$PWD/build/release/trenko/trenko"

demo=$(mktemp -d /tmp/velmora-demo-XXXXXX)
server_pid=
cleanup() {
    [ -n "$server_pid" ] && kill "$server_pid" 2>/dev/null || true
    rm -rf "$demo"
}
trap cleanup EXIT

# The demo folder the server offers.
mkdir -p "$demo/server/docs" "$demo/server/photos" "$demo/downloads" "$demo/to-upload"
printf 'Welcome to the Ondrix Velmora demo server.\n' >"$demo/server/welcome.txt"
printf 'Everything here lives in %s/server.\n' "$demo" >"$demo/server/docs/guide.txt"
head -c 200000 /dev/urandom >"$demo/server/photos/holiday.jpg"
printf 'Notes written on this machine, uploaded by trenko.\n' >"$demo/to-upload/notes.txt"

# The password travels on standard input and in the environment, never on a command line.
password=$(head -c 12 /dev/urandom | od -An -tx1 | tr -d ' \n')
printf '%s\n' "$password" | /usr/bin/python3 tests/servers/pyftpd_server.py --user demo \
    --root "$demo/server" --port-file "$demo/port" --log "$demo/server.log" &
server_pid=$!
for _ in $(seq 100); do
    [ -s "$demo/port" ] && break
    sleep 0.1
done
port=$(cat "$demo/port")
export VELMORA_PASSWORD=$password
echo "== FTP server on 127.0.0.1:$port, user demo, serving $demo/server"

show() {
    echo
    echo "\$ trenko $*"
    "$trenko" "$@" </dev/null
}

show -host 127.0.0.1 -P "$port" -l demo -ls -rdir /
show -host 127.0.0.1 -P "$port" -l demo -ls -rdir /docs
# The objects of a transfer come in a list file (with -r the remote paths of a recursive download,
# else the name of the one file in -rdir; for an upload the local paths).
printf 'holiday.jpg\n' >"$demo/download.lst"
show -host 127.0.0.1 -P "$port" -l demo -listfile "$demo/download.lst" -dnl -rdir /photos/holiday.jpg \
    -ldir "$demo/downloads"
printf '%s\n' "$demo/to-upload/notes.txt" >"$demo/upload.lst"
show -host 127.0.0.1 -P "$port" -l demo -listfile "$demo/upload.lst" -upl -rdir /docs
show -host 127.0.0.1 -P "$port" -l demo -ls -rdir /docs

echo
cmp -s "$demo/server/photos/holiday.jpg" "$demo/downloads/holiday.jpg" && echo "== the download is identical to the server's file"
cmp -s "$demo/to-upload/notes.txt" "$demo/server/docs/notes.txt" && echo "== the upload is identical to the local file"
