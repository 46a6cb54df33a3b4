#!/usr/bin/env bash
# trenko beside curl (--ssl-reqd) and lftp (ftp:ssl-force) downloading over explicit TLS from vsftpd on
# 127.0.0.1 (logins and data only over TLS, TLS sessions reused on data connections), alternating in one
# run, data on tmpfs, with a test CA made here: throughput, CPU seconds per GiB and the ratio to the best.
#   SIZE_MB (default 1024)  ROUNDS (default 3)  BUILD_DIR (default: the release preset's folder)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# shellcheck source=bench-lib.sh
source bench/bench-lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FTP_TEST_PACKAGES[@]}" lftp
size_mb=${SIZE_MB:-1024}
rounds=${ROUNDS:-3}

if [ -n "${BUILD_DIR:-}" ]; then
    cmake -S . -B "$BUILD_DIR" -G Ninja -DCMAKE_BUILD_TYPE=Release >/dev/null
    cmake --build "$BUILD_DIR" -j2 --target trenko velmora-reg >/dev/null
    build=$(realpath "$BUILD_DIR")
else
    cmake --preset release >/dev/null
    cmake --build --preset release --target trenko velmora-reg >/dev/null
    build=$PWD/build/release
fi
trenko=$build/trenko/trenko

work=$(mktemp -d /dev/shm/velmora-bench-XXXXXX)
chmod 755 "$work"
instance="$work/server"
cleanup() {
    tests/servers/ftp-server.sh stop "$instance" >/dev/null 2>&1 || true
    rm -rf "$work"
}
trap cleanup EXIT

tls="$work/tls"
mkdir "$tls"
(
    cd "$tls"
    openssl req -x509 -newkey rsa:2048 -nodes -keyout ca.key -out ca.crt -days 2 -subj '/CN=bench CA'
    openssl req -newkey rsa:2048 -nodes -keyout server.key -out server.csr -subj '/CN=127.0.0.1'
    printf 'subjectAltName=IP:127.0.0.1\nbasicConstraints=CA:FALSE\nextendedKeyUsage=serverAuth\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.crt -CAkey ca.key -CAcreateserial -out server.crt -days 2 \
        -extfile server.ext
) >/dev/null 2>&1
tests/servers/ftp-server.sh start vsftpd "$instance" "$work/root" --watch $$ --tls "$tls" >/dev/null
value() { sed -n "s/^$1=//p" "$instance/env"; }
port=$(value PORT)
user=$(value USER)
password=$(value PASSWORD)
root="$work/root"
export VELMORA_PASSWORD=$password
export XDG_RUNTIME_DIR="$work/runtime" XDG_CONFIG_HOME="$work/config"
mkdir -m 700 "$XDG_RUNTIME_DIR" "$XDG_CONFIG_HOME"
# Passive data connections for all three (EPSV where offered).
"$build/platform/velmora-reg" set '\Software\Wendlow\Corvani\Settings\Connect' Passive --bool 1

netrc="$work/netrc"
printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$password" >"$netrc"
chmod 600 "$netrc"
lftp_get() {
    local script="$work/lftp.script"
    printf 'set ftp:passive-mode on\nset ftp:ssl-force true\nset ftp:ssl-protect-data true\n' >"$script"
    printf 'set ssl:ca-file %s\nset net:max-retries 1\nopen -u %s,%s -p %s 127.0.0.1\n' \
        "$tls/ca.crt" "$user" "$password" "$port" >>"$script"
    printf 'get big.bin -o %s\nquit\n' "$work/out/big.bin" >>"$script"
    lftp -f "$script"
}
curl_get() {
    curl -s --ssl-reqd --cacert "$tls/ca.crt" --netrc-file "$netrc" \
        "ftp://127.0.0.1:$port/big.bin" -o "$work/out/big.bin"
}
trenko_get() {
    "$trenko" -batch -tls required -cafile "$tls/ca.crt" -host 127.0.0.1 -P "$port" -l "$user" \
        -listfile "$work/get.lst" -dnl -rdir /big.bin -ldir "$work/out" </dev/null
}

echo "== preparing ${size_mb} MiB on tmpfs"
head -c "$((size_mb * 1024 * 1024))" /dev/urandom >"$root/big.bin"
chown "$(value OWNER_UID):$(value OWNER_GID)" "$root/big.bin"
expected_sha=$(sha256sum "$root/big.bin" | cut -d' ' -f1)
printf 'big.bin\n' >"$work/get.lst"
mkdir "$work/out"

for round in $(seq "$rounds"); do
    for tool in $(rotated "$round" trenko curl lftp); do
        measure "$tool" "${tool}_get"
        check_sha "$work/out/big.bin" "$tool"
    done
    echo "round $round done"
done

gib=$(awk -v mb="$size_mb" 'BEGIN {print mb / 1024}')
line="FTPS download ${size_mb} MiB:"
best=0
best_cpu=0
for tool in trenko curl lftp; do
    wall=$(column_median "$tool" 1)
    cpu=$(column_median "$tool" 2)
    rate=$(awk -v mb="$size_mb" -v w="$wall" 'BEGIN {printf "%.0f", mb * 1.048576 / w}')
    line+=$(awk -v t="$tool" -v r="$rate" -v c="$cpu" -v g="$gib" 'BEGIN {printf " %s %s MB/s (%.2f CPU s/GiB);", t, r, c / g}')
    if [ "$tool" = trenko ]; then
        ours=$rate
        our_cpu=$cpu
    elif [ "$rate" -gt "$best" ]; then
        best=$rate
        best_cpu=$cpu
    fi
done
echo "$line"
awk -v o="$ours" -v b="$best" -v oc="$our_cpu" -v bc="$best_cpu" 'BEGIN {
    printf "ratio trenko/best peer: throughput %.2f, CPU %.2f\n", o / b, oc / bc }'
