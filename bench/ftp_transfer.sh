#!/usr/bin/env bash
# 1 GiB RETR and STOR over loopback against vsftpd: our FTP engine beside curl, alternating in one
# run, data on tmpfs. Prints medians, the throughput ratio and CPU seconds per GiB.
#   SIZE_MB (default 1024)  ROUNDS (default 3)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# shellcheck source=bench-lib.sh
source bench/bench-lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FTP_TEST_PACKAGES[@]}"
size_mb=${SIZE_MB:-1024}
rounds=${ROUNDS:-3}

cmake --preset release >/dev/null
cmake --build --preset release --target velmora-bench-ftp >/dev/null
client=build/release/bench/velmora-bench-ftp

work=$(mktemp -d /dev/shm/velmora-bench-XXXXXX)
chmod 755 "$work"
instance="$work/server"
cleanup() {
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

dd if=/dev/zero of="$work/root/big.bin" bs=1M count="$size_mb" status=none
chown "$owner" "$work/root/big.bin"
cp "$work/root/big.bin" "$work/local.bin"
netrc="$work/netrc"
printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$password" >"$netrc"
chmod 600 "$netrc"
url="ftp://127.0.0.1:$port"


for round in $(seq "$rounds"); do
    measure curl-get curl -s --disable-epsv --netrc-file "$netrc" "$url/big.bin" -o "$work/out.bin"
    rm -f "$work/out.bin"
    measure ours-get env VELMORA_PASSWORD="$password" "$client" get 127.0.0.1 "$port" "$user" big.bin "$work/out.bin"
    cmp -s "$work/out.bin" "$work/local.bin" || { echo "download differs" >&2; exit 1; }
    rm -f "$work/out.bin"
    measure curl-put curl -s --disable-epsv --netrc-file "$netrc" -T "$work/local.bin" "$url/up-curl.bin"
    rm -f "$work/root/up-curl.bin"
    measure ours-put env VELMORA_PASSWORD="$password" "$client" put 127.0.0.1 "$port" "$user" up-ours.bin \
        "$work/local.bin"
    cmp -s "$work/root/up-ours.bin" "$work/local.bin" || { echo "upload differs" >&2; exit 1; }
    rm -f "$work/root/up-ours.bin"
    echo "round $round done"
done

gib=$(awk -v mb="$size_mb" 'BEGIN {print mb / 1024}')
for direction in get put; do
    curl_wall=$(cut -d' ' -f1 "$work/curl-$direction" | median)
    ours_wall=$(cut -d' ' -f1 "$work/ours-$direction" | median)
    curl_cpu=$(cut -d' ' -f2 "$work/curl-$direction" | median)
    ours_cpu=$(cut -d' ' -f2 "$work/ours-$direction" | median)
    awk -v d="$direction" -v mb="$size_mb" -v g="$gib" -v cw="$curl_wall" -v ow="$ours_wall" \
        -v cc="$curl_cpu" -v oc="$ours_cpu" 'BEGIN {
        printf "%s %d MiB: ours %.0f MB/s, curl %.0f MB/s, throughput ratio ours/curl %.2f; CPU s/GiB ours %.2f, curl %.2f\n",
               (d == "get" ? "RETR" : "STOR"), mb, mb * 1.048576 / ow, mb * 1.048576 / cw, cw / ow, oc / g, cc / g }'
done
