#!/usr/bin/env bash
# pscp beside OpenSSH's sftp and scp against sshd on 127.0.0.1, alternating in one run, data on tmpfs:
#   1. a 1 GiB download and upload (throughput ratio, client CPU seconds per GiB)
#   2. the same upload while a busy loop holds the other core (uploads that keep too many write
#      requests in flight were seen to collapse there)
#   SIZE_MB (default 1024)  ROUNDS (default 3)  BUILD_DIR (default build/release, made by the preset)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# shellcheck source=bench-lib.sh
source bench/bench-lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${SSH_TEST_PACKAGES[@]}"
size_mb=${SIZE_MB:-1024}
rounds=${ROUNDS:-3}
build=${BUILD_DIR:-build/release}

if [ "$build" = build/release ]; then
    cmake --preset release >/dev/null
else
    cmake -S . -B "$build" -G Ninja -DCMAKE_BUILD_TYPE=Release -DVELMORA_TESTS=OFF -DVELMORA_BENCH=OFF >/dev/null
fi
cmake --build "$build" --target pscp >/dev/null
pscp=$PWD/$build/ssh/pscp

work=$(mktemp -d /dev/shm/velmora-bench-XXXXXX)
instance="$work/server"
loader=
cleanup() {
    [ -n "$loader" ] && kill "$loader" 2>/dev/null || true
    tests/servers/ssh-server.sh stop "$instance" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

tests/servers/ssh-server.sh start "$instance" --watch $$ >/dev/null
value() { sed -n "s/^$1=//p" "$instance/env"; }
port=$(value PORT)
user=$(value USER)
key=$(value KEY)
# Private runtime and configuration folders: the host key goes into a registry of this run.
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
openssh=(-i "$key" -o BatchMode=yes -o StrictHostKeyChecking=no -o UserKnownHostsFile=/dev/null -o LogLevel=ERROR)
pscp_run() { "$pscp" -acceptNewKey -batch -P "$port" -i "$key" -l "$user" -host 127.0.0.1 "$@" </dev/null; }

same_size() {
    [ "$(stat -c %s "$1")" -eq $((size_mb * 1048576)) ] || { echo "incomplete: $1" >&2; exit 1; }
}

echo "== preparing ${size_mb} MiB on tmpfs"
mkdir -p "$work/remote" "$work/out" "$work/up"
head -c $((size_mb * 1048576)) /dev/urandom >"$work/remote/big.bin"
cp "$work/remote/big.bin" "$work/local.bin"
printf 'big.bin\n' >"$work/get.lst"
printf '%s\n' "$work/local.bin" >"$work/put.lst"
printf 'put %s %s/up/local.bin\n' "$work/local.bin" "$work" >"$work/put.batch"

upload_round() {
    local suffix=$1
    measure "pscp-put$suffix" pscp_run -listfile "$work/put.lst" -upl -r -rdir "$work/up"
    same_size "$work/up/local.bin" && rm -f "$work/up/local.bin"
    measure "sftp-put$suffix" sftp "${openssh[@]}" -P "$port" -b "$work/put.batch" "$user@127.0.0.1"
    same_size "$work/up/local.bin" && rm -f "$work/up/local.bin"
    measure "scp-put$suffix" scp "${openssh[@]}" -P "$port" "$work/local.bin" "$user@127.0.0.1:$work/up/local.bin"
    same_size "$work/up/local.bin" && rm -f "$work/up/local.bin"
}

for round in $(seq "$rounds"); do
    measure pscp-get pscp_run -listfile "$work/get.lst" -dnl -r -rdir "$work/remote" -ldir "$work/out"
    same_size "$work/out/big.bin" && rm -f "$work/out/big.bin"
    measure sftp-get sftp "${openssh[@]}" -P "$port" "$user@127.0.0.1:$work/remote/big.bin" "$work/out/big.bin"
    same_size "$work/out/big.bin" && rm -f "$work/out/big.bin"
    measure scp-get scp "${openssh[@]}" -P "$port" "$user@127.0.0.1:$work/remote/big.bin" "$work/out/big.bin"
    same_size "$work/out/big.bin" && rm -f "$work/out/big.bin"
    upload_round ""
    echo "round $round done"
done

echo "== uploads while a busy loop holds a core"
bash -c 'while :; do :; done' &
loader=$!
for round in $(seq "$rounds"); do
    upload_round "-loaded"
done
kill "$loader"
loader=

gib=$(awk -v mb="$size_mb" 'BEGIN {print mb / 1024}')
echo
for direction in get put put-loaded; do
    case $direction in
        get) label="download" ;;
        put) label="upload" ;;
        *) label="upload, other core busy" ;;
    esac
    line="$label ${size_mb} MiB:"
    best=0
    for tool in pscp sftp scp; do
        wall=$(column_median "$tool-$direction" 1)
        cpu=$(column_median "$tool-$direction" 2)
        rate=$(awk -v mb="$size_mb" -v w="$wall" 'BEGIN {printf "%.0f", mb * 1.048576 / w}')
        line+=$(awk -v t="$tool" -v r="$rate" -v c="$cpu" -v g="$gib" 'BEGIN {printf " %s %s MB/s (%.2f CPU s/GiB);", t, r, c / g}')
        [ "$tool" = pscp ] && ours=$rate || { [ "$rate" -gt "$best" ] && best=$rate; }
    done
    echo "$line ratio pscp/best peer $(awk -v o="$ours" -v b="$best" 'BEGIN {printf "%.2f", o / b}')"
done
