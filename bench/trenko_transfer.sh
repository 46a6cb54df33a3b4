#!/usr/bin/env bash
# trenko beside lftp and curl against vsftpd on 127.0.0.1, alternating in one run, data on tmpfs:
#   1. a 1 GiB download and upload (throughput ratio, CPU seconds per GiB)
#   2. a recursive download of 1,000 small files in 50 folders (files per second, against lftp mirror)
#   3. a listing of a folder of 100,000 entries until the last listing message reaches velmora-listen
#   SIZE_MB (default 1024)  ROUNDS (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# shellcheck source=bench-lib.sh
source bench/bench-lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FTP_TEST_PACKAGES[@]}" lftp
size_mb=${SIZE_MB:-1024}
rounds=${ROUNDS:-3}

cmake --preset release >/dev/null
cmake --build --preset release --target trenko velmora-listen >/dev/null
trenko=$PWD/build/release/trenko/trenko
listen=$PWD/build/release/protocol/velmora-listen

work=$(mktemp -d /dev/shm/velmora-bench-XXXXXX)
chmod 755 "$work"
instance="$work/server"
listener=
cleanup() {
    [ -n "$listener" ] && kill "$listener" 2>/dev/null || true
    tests/servers/ftp-server.sh stop "$instance" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

tests/servers/ftp-server.sh start vsftpd "$instance" "$work/root" --watch $$ >/dev/null
value() { sed -n "s/^$1=//p" "$instance/env"; }
port=$(value PORT)
user=$(value USER)
password=$(value PASSWORD)
owner="$(value OWNER_UID):$(value OWNER_GID)"
root="$work/root"
export VELMORA_PASSWORD=$password
# Private runtime and configuration folders: no settings of the user's own registry apply.
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"

netrc="$work/netrc"
printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$password" >"$netrc"
chmod 600 "$netrc"
url="ftp://127.0.0.1:$port"
# lftp reads its login from a script file, so the password stays off its command line.
lftp_run() {
    local script="$work/lftp.script"
    printf 'set ftp:passive-mode off\nset net:max-retries 1\nopen -u %s,%s -p %s 127.0.0.1\n%s\nquit\n' \
        "$user" "$password" "$port" "$1" >"$script"
    lftp -f "$script"
}
trenko_run() { "$trenko" -batch -host 127.0.0.1 -P "$port" -l "$user" "$@" </dev/null; }


echo "== preparing ${size_mb} MiB, 1,000 small files and 100,000 entries on tmpfs"
dd if=/dev/zero of="$root/big.bin" bs=1M count="$size_mb" status=none
cp "$root/big.bin" "$work/local.bin"
for folder in $(seq -w 1 50); do
    mkdir -p "$root/tree/folder$folder"
    for file in $(seq -w 1 20); do
        head -c 4000 /dev/urandom >"$root/tree/folder$folder/file$file.dat"
    done
done
mkdir "$root/many"
(cd "$root/many" && seq -f 'entry-%06g.txt' 1 100000 | xargs touch)
chown -R "$owner" "$root/big.bin" "$root/tree" "$root/many"
printf 'big.bin\n' >"$work/get.lst"
printf '%s\n' "$work/local.bin" >"$work/put.lst"
printf 'tree\n' >"$work/tree.lst"
mkdir "$work/out"

for round in $(seq "$rounds"); do
    measure trenko-get trenko_run -listfile "$work/get.lst" -dnl -rdir /big.bin -ldir "$work/out"
    rm -f "$work/out/big.bin"
    measure lftp-get lftp_run "get big.bin -o $work/out/big.bin"
    rm -f "$work/out/big.bin"
    measure curl-get curl -s --netrc-file "$netrc" "$url/big.bin" -o "$work/out/big.bin"
    rm -f "$work/out/big.bin"

    mkdir -p "$root/up" && chown "$owner" "$root/up"
    measure trenko-put trenko_run -listfile "$work/put.lst" -upl -rdir /up
    rm -f "$root/up/local.bin"
    measure lftp-put lftp_run "put $work/local.bin -o up/local.bin"
    rm -f "$root/up/local.bin"
    measure curl-put curl -s --netrc-file "$netrc" -T "$work/local.bin" "$url/up/local.bin"
    rm -f "$root/up/local.bin"

    measure trenko-tree trenko_run -listfile "$work/tree.lst" -dnl -r -rdir / -ldir "$work/out"
    [ "$(find "$work/out/tree" -type f | wc -l)" -eq 1000 ] || { echo "trenko tree incomplete" >&2; exit 1; }
    rm -rf "$work/out/tree"
    measure lftp-tree lftp_run "mirror tree $work/out/tree"
    [ "$(find "$work/out/tree" -type f | wc -l)" -eq 1000 ] || { echo "lftp tree incomplete" >&2; exit 1; }
    rm -rf "$work/out/tree"

    # Sends are synchronous: when trenko has ended, velmora-listen has handled its last message.
    # A fresh file: the last round's handle must not be read before the new listener has written its own.
    rm -f "$work/listen.out"
    "$listen" --until-end >"$work/listen.out" &
    listener=$!
    for _ in $(seq 100); do [ -s "$work/listen.out" ] && break; sleep 0.05; done
    measure trenko-list trenko_run -gui "$(head -1 "$work/listen.out")" -id 1 -fast -ls -rdir /many
    wait "$listener"
    listener=
    entries=$(grep -c 'WM_STD_OUT_CHAR' "$work/listen.out" || true)
    [ "$entries" -ge 100000 ] || { echo "the listing delivered $entries lines" >&2; exit 1; }
    measure lftp-list lftp_run "cls -1 many > /dev/null"
    echo "round $round done"
done

gib=$(awk -v mb="$size_mb" 'BEGIN {print mb / 1024}')
echo
for direction in get put; do
    label=$([ $direction = get ] && echo "download" || echo "upload")
    line="$label ${size_mb} MiB:"
    best=0
    for tool in trenko lftp curl; do
        wall=$(column_median "$tool-$direction" 1)
        cpu=$(column_median "$tool-$direction" 2)
        rate=$(awk -v mb="$size_mb" -v w="$wall" 'BEGIN {printf "%.0f", mb * 1.048576 / w}')
        line+=$(awk -v t="$tool" -v r="$rate" -v c="$cpu" -v g="$gib" 'BEGIN {printf " %s %s MB/s (%.2f CPU s/GiB);", t, r, c / g}')
        [ "$tool" = trenko ] && ours=$rate || { [ "$rate" -gt "$best" ] && best=$rate; }
    done
    echo "$line ratio trenko/best peer $(awk -v o="$ours" -v b="$best" 'BEGIN {printf "%.2f", o / b}')"
done
trenko_tree=$(column_median trenko-tree 1)
lftp_tree=$(column_median lftp-tree 1)
awk -v t="$trenko_tree" -v l="$lftp_tree" 'BEGIN {
    printf "1,000 files in 50 folders: trenko %.0f files/s, lftp mirror %.0f files/s, ratio %.2f\n", 1000 / t, 1000 / l, l / t }'
awk -v t="$(column_median trenko-list 1)" -v l="$(column_median lftp-list 1)" 'BEGIN {
    printf "100,000-entry listing: trenko to the last message at velmora-listen %.2f s (lftp cls %.2f s)\n", t, l }'
