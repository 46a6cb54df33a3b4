#!/usr/bin/env bash
# Our WebDAV engine beside curl and rclone against nginx (dav-ext) and Apache mod_dav on 127.0.0.1,
# with Basic login, data on tmpfs, the tools taking turns within each round of one run:
#   1. a 1 GiB GET and PUT (throughput ratios ours/curl and ours/rclone, CPU seconds per GiB),
#      every transferred file checked by SHA-256;
#   2. a collection of 10,000 entries: our PROPFIND read into resources against `rclone lsl`
#      (and a bare `curl -X PROPFIND` for reference): time and peak memory.
# rclone keeps its defaults, so it downloads a large file over several connections at once.
#   SIZE_MB (default 1024)  ROUNDS (default 3)  SERVERS (default "nginx apache")
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
# shellcheck source=bench-lib.sh
source bench/bench-lib.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${DAV_TEST_PACKAGES[@]}" "${BENCH_PACKAGES[@]}"
size_mb=${SIZE_MB:-1024}
rounds=${ROUNDS:-3}
servers=${SERVERS:-nginx apache}
readonly entries=10000

cmake --preset release >/dev/null
cmake --build --preset release --target velmora-bench-dav >/dev/null
client=$PWD/build/release/bench/velmora-bench-dav

work=$(mktemp -d /dev/shm/velmora-bench-XXXXXX)
chmod 755 "$work"
started=()
cleanup() {
    local instance
    for instance in "${started[@]}"; do
        tests/servers/dav-server.sh stop "$instance" >/dev/null 2>&1 || true
    done
    rm -rf "$work"
}
trap cleanup EXIT


echo "== preparing ${size_mb} MiB of random data and ${entries} entries on tmpfs"
head -c "$((size_mb * 1048576))" /dev/urandom >"$work/local.bin"
expected_sha=$(sha256sum "$work/local.bin" | cut -d' ' -f1)
mkdir "$work/out"

run_server() {
    local kind=$1
    local instance="$work/$kind" root="$work/$kind-root"
    started+=("$instance")
    tests/servers/dav-server.sh start "$kind" "$instance" "$root" --watch $$ --auth basic >/dev/null
    value() { sed -n "s/^$1=//p" "$instance/env"; }
    local port user password owner base
    port=$(value PORT)
    user=$(value USER)
    password=$(value PASSWORD)
    owner="$(value OWNER_UID):$(value OWNER_GID)"
    base="http://127.0.0.1:$port/dav"

    cp "$work/local.bin" "$root/big.bin"
    mkdir "$root/many"
    (cd "$root/many" && seq -f 'entry %05g.dat' 1 "$entries" | xargs -d '\n' touch)
    chown -R "$owner" "$root/big.bin" "$root/many"

    local netrc="$work/netrc"
    printf 'machine 127.0.0.1 login %s password %s\n' "$user" "$password" >"$netrc"
    chmod 600 "$netrc"
    # Passwords go through the environment, never on a command line.
    export VELMORA_PASSWORD=$password
    export RCLONE_WEBDAV_URL=$base RCLONE_WEBDAV_VENDOR=other RCLONE_WEBDAV_USER=$user
    RCLONE_WEBDAV_PASS=$(printf '%s' "$password" | rclone obscure -)
    export RCLONE_WEBDAV_PASS
    local ours=("$client" -H 127.0.0.1 -p "$port" -u "$user")
    local rclone_run=(rclone --config /dev/null -q --retries 1)

    local results="$kind-results"
    mkdir "$work/$results"
    local round tool
    for round in $(seq "$rounds"); do
        for tool in $(rotated "$round" ours curl rclone); do
            case $tool in
            ours) measure_with_memory "$results/ours-get" "${ours[@]}" get /dav/big.bin "$work/out" ;;
            curl) measure_with_memory "$results/curl-get" curl -sSf --netrc-file "$netrc" "$base/big.bin" -o "$work/out/big.bin" ;;
            rclone) measure_with_memory "$results/rclone-get" "${rclone_run[@]}" copyto :webdav:big.bin "$work/out/big.bin" ;;
            esac
            check_sha "$work/out/big.bin" "$tool GET"
        done
        for tool in $(rotated "$round" ours curl rclone); do
            case $tool in
            ours) measure_with_memory "$results/ours-put" "${ours[@]}" put "$work/local.bin" "/dav/up-$tool.bin" ;;
            curl) measure_with_memory "$results/curl-put" curl -sSf --netrc-file "$netrc" -T "$work/local.bin" "$base/up-$tool.bin" ;;
            rclone) measure_with_memory "$results/rclone-put" "${rclone_run[@]}" copyto "$work/local.bin" ":webdav:up-$tool.bin" ;;
            esac
            check_sha "$root/up-$tool.bin" "$tool PUT"
        done
        for tool in $(rotated "$round" ours curl rclone); do
            case $tool in
            ours)
                measure_with_memory "$results/ours-list" "${ours[@]}" list /dav/many/
                local count
                count=$(sed -n 's/.*resources=\([0-9]*\).*/\1/p' "$work/stdout")
                [ "$count" -gt "$entries" ] || { echo "ours listed $count resources" >&2; exit 1; }
                sed -n 's/.*seconds=\([0-9.]*\).*/\1/p' "$work/stdout" >>"$work/$results/ours-list-inside"
                ;;
            curl)
                measure_with_memory "$results/curl-list" curl -sSf --netrc-file "$netrc" -X PROPFIND -H 'Depth: 1' "$base/many/"
                [ "$(grep -oi '<[a-z0-9]*:href>' "$work/stdout" | wc -l)" -gt "$entries" ] ||
                    { echo "curl's PROPFIND answer is short" >&2; exit 1; }
                ;;
            rclone)
                measure_with_memory "$results/rclone-list" "${rclone_run[@]}" lsl --max-depth 1 :webdav:many
                [ "$(wc -l <"$work/stdout")" -eq "$entries" ] || { echo "rclone lsl is short" >&2; exit 1; }
                ;;
            esac
        done
        echo "$kind round $round done"
    done

    local gib
    gib=$(awk -v mb="$size_mb" 'BEGIN {print mb / 1024}')
    echo
    echo "== $kind: ${size_mb} MiB, ${rounds} rounds, medians"
    local direction
    for direction in get put; do
        local line="${direction^^} ${size_mb} MiB:"
        declare -A rate=()
        for tool in ours curl rclone; do
            local wall cpu
            wall=$(column_median "$results/$tool-$direction" 1)
            cpu=$(column_median "$results/$tool-$direction" 2)
            rate[$tool]=$(awk -v mb="$size_mb" -v w="$wall" 'BEGIN {printf "%.0f", mb * 1.048576 / w}')
            line+=$(awk -v t="$tool" -v r="${rate[$tool]}" -v c="$cpu" -v g="$gib" \
                'BEGIN {printf " %s %d MB/s (%.2f CPU s/GiB);", t, r, c / g}')
        done
        echo "$line"
        local walls="    seconds by round:"
        for tool in ours curl rclone; do
            walls+=" $tool $(cut -d' ' -f1 "$work/$results/$tool-$direction" | tr '\n' ' ')"
        done
        echo "$walls"
        awk -v o="${rate[ours]}" -v c="${rate[curl]}" -v r="${rate[rclone]}" 'BEGIN {
            printf "    ratio ours/curl %.2f (target 0.90: %s), ours/rclone %.2f\n",
                   o / c, (o / c >= 0.9 ? "met" : "MISSED"), o / r }'
    done
    local ours_wall ours_inside ours_mib rclone_wall rclone_mib curl_wall curl_mib
    ours_wall=$(column_median "$results/ours-list" 1)
    ours_mib=$(column_median "$results/ours-list" 3)
    ours_inside=$(median <"$work/$results/ours-list-inside")
    rclone_wall=$(column_median "$results/rclone-list" 1)
    rclone_mib=$(column_median "$results/rclone-list" 3)
    curl_wall=$(column_median "$results/curl-list" 1)
    curl_mib=$(column_median "$results/curl-list" 3)
    awk -v n="$entries" -v ow="$ours_wall" -v oi="$ours_inside" -v om="$ours_mib" -v rw="$rclone_wall" \
        -v rm="$rclone_mib" -v cw="$curl_wall" -v cm="$curl_mib" 'BEGIN {
        printf "%d-entry listing: ours %.3f s (%.3f s for request and reading), %.1f MiB peak; rclone lsl %.3f s, %.1f MiB peak; curl PROPFIND alone %.3f s, %.1f MiB peak\n",
               n, ow, oi, om, rw, rm, cw, cm
        printf "    time ratio rclone/ours %.2f (target 1.00: %s), ours under 100 MB: %s\n",
               rw / ow, (ow <= rw ? "met" : "MISSED"), (om * 1.048576 < 100 ? "met" : "MISSED") }'
    echo

    tests/servers/dav-server.sh stop "$instance" >/dev/null
    rm -rf "$root" "$instance"
}

for server in $servers; do
    run_server "$server"
done
