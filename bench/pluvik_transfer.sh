#!/usr/bin/env bash
# The pluvik program, run as a user runs it, beside cadaver, curl and rclone against nginx (dav-ext)
# and Apache mod_dav on 127.0.0.1, with Basic login, data on tmpfs, the tools taking turns within
# each round of one run:
#   1. a 1 GiB download and upload: pluvik's -dnl and -upl jobs (-batch, -listfile, the password in
#      VELMORA_PASSWORD), cadaver's get and put (a script on standard input, the login from ~/.netrc
#      in a private HOME), curl, rclone copyto; throughput, CPU seconds per GiB, every transferred
#      file checked by SHA-256; target: pluvik at least 0.9 of the best other tool;
#   2. a collection of 10,000 entries: pluvik -ls (the run ends after its last listing line) beside
#      `rclone lsl` and cadaver's ls; target: pluvik no slower than rclone lsl.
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
readonly tools=(pluvik cadaver curl rclone)

cmake --preset release >/dev/null
cmake --build --preset release --target pluvik >/dev/null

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

# pluvik finds its working files (dav.xml) beside the program it was started as: a private clients
# folder with a link to the release build.
mkdir "$work/bin"
ln -s "$PWD/build/release/pluvik/pluvik" "$work/bin/pluvik"
pluvik=$work/bin/pluvik

# cadaver reads its commands from standard input (the file cadaver-script) and its login from
# ~/.netrc; a failed command shows only in its output.
cadaver_script() { printf '%s\nquit\n' "$1" >"$work/cadaver-script"; }
cadaver_failed() { grep -q -i 'failed\|could not\|not found' "$work/stdout"; }

echo "== preparing ${size_mb} MiB of random data and ${entries} entries on tmpfs"
head -c "$((size_mb * 1048576))" /dev/urandom >"$work/local.bin"
expected_sha=$(sha256sum "$work/local.bin" | cut -d' ' -f1)
mkdir "$work/out" "$work/up"
# Each tool uploads under its own name; pluvik names the remote file after the local one.
ln "$work/local.bin" "$work/up/up-pluvik.bin"
printf '%s\n' "$work/up/up-pluvik.bin" >"$work/upload.lst"
printf 'big.bin\n' >"$work/download.lst"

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
    rm -rf "$work/cadaver-home"
    mkdir -m 700 "$work/cadaver-home"
    cp "$netrc" "$work/cadaver-home/.netrc"
    # Passwords go through the environment or private files, never on a command line.
    export VELMORA_PASSWORD=$password
    export RCLONE_WEBDAV_URL=$base RCLONE_WEBDAV_VENDOR=other RCLONE_WEBDAV_USER=$user
    RCLONE_WEBDAV_PASS=$(printf '%s' "$password" | rclone obscure -)
    export RCLONE_WEBDAV_PASS
    local login=("$pluvik" -host 127.0.0.1 -P "$port" -l "$user" -batch)
    local rclone_run=(rclone --config /dev/null -q --retries 1)
    local cadaver=(env HOME="$work/cadaver-home" cadaver)

    local results="$kind-results"
    mkdir "$work/$results"
    local round tool
    for round in $(seq "$rounds"); do
        for tool in $(rotated "$round" "${tools[@]}"); do
            case $tool in
            pluvik) measure_with_memory "$results/pluvik-get" "${login[@]}" -rdir /dav -dnl -ldir "$work/out" -listfile "$work/download.lst" ;;
            cadaver)
                cadaver_script "get big.bin $work/out/big.bin"
                measure_with_memory "$results/cadaver-get" "${cadaver[@]}" "$base/" <"$work/cadaver-script"
                ! cadaver_failed || { echo "cadaver get failed" >&2; exit 1; }
                ;;
            curl) measure_with_memory "$results/curl-get" curl -sSf --netrc-file "$netrc" "$base/big.bin" -o "$work/out/big.bin" ;;
            rclone) measure_with_memory "$results/rclone-get" "${rclone_run[@]}" copyto :webdav:big.bin "$work/out/big.bin" ;;
            esac
            check_sha "$work/out/big.bin" "$tool download"
        done
        for tool in $(rotated "$round" "${tools[@]}"); do
            case $tool in
            pluvik) measure_with_memory "$results/pluvik-put" "${login[@]}" -rdir /dav -upl -listfile "$work/upload.lst" ;;
            cadaver)
                cadaver_script "put $work/local.bin up-cadaver.bin"
                measure_with_memory "$results/cadaver-put" "${cadaver[@]}" "$base/" <"$work/cadaver-script"
                ! cadaver_failed || { echo "cadaver put failed" >&2; exit 1; }
                ;;
            curl) measure_with_memory "$results/curl-put" curl -sSf --netrc-file "$netrc" -T "$work/local.bin" "$base/up-$tool.bin" ;;
            rclone) measure_with_memory "$results/rclone-put" "${rclone_run[@]}" copyto "$work/local.bin" ":webdav:up-$tool.bin" ;;
            esac
            check_sha "$root/up-$tool.bin" "$tool upload"
        done
        for tool in $(rotated "$round" pluvik cadaver rclone); do
            local count
            case $tool in
            pluvik)
                measure_with_memory "$results/pluvik-list" "${login[@]}" -rdir /dav/many -ls
                count=$(grep -c '^-[-rwx]\{9\} ' "$work/stdout" || true)
                ;;
            cadaver)
                cadaver_script ls
                measure_with_memory "$results/cadaver-list" "${cadaver[@]}" "$base/many/" <"$work/cadaver-script"
                count=$(grep -c 'entry [0-9]*\.dat' "$work/stdout" || true)
                ;;
            rclone)
                measure_with_memory "$results/rclone-list" "${rclone_run[@]}" lsl --max-depth 1 :webdav:many
                count=$(wc -l <"$work/stdout")
                ;;
            esac
            [ "$count" -eq "$entries" ] || { echo "$tool listed $count entries" >&2; exit 1; }
        done
        echo "$kind round $round done"
    done

    local gib
    gib=$(awk -v mb="$size_mb" 'BEGIN {print mb / 1024}')
    echo
    echo "== $kind: ${size_mb} MiB, ${rounds} rounds, medians"
    local direction
    for direction in get put; do
        local line="${direction^^} ${size_mb} MiB:" best=0 best_tool=
        declare -A rate=()
        for tool in "${tools[@]}"; do
            local wall cpu
            wall=$(column_median "$results/$tool-$direction" 1)
            cpu=$(column_median "$results/$tool-$direction" 2)
            rate[$tool]=$(awk -v mb="$size_mb" -v w="$wall" 'BEGIN {printf "%.0f", mb * 1.048576 / w}')
            line+=$(awk -v t="$tool" -v r="${rate[$tool]}" -v c="$cpu" -v g="$gib" \
                'BEGIN {printf " %s %d MB/s (%.2f CPU s/GiB);", t, r, c / g}')
            if [ "$tool" != pluvik ] && [ "${rate[$tool]}" -gt "$best" ]; then
                best=${rate[$tool]}
                best_tool=$tool
            fi
        done
        echo "$line"
        local walls="    seconds by round:"
        for tool in "${tools[@]}"; do
            walls+=" $tool $(cut -d' ' -f1 "$work/$results/$tool-$direction" | tr '\n' ' ')"
        done
        echo "$walls"
        awk -v o="${rate[pluvik]}" -v b="$best" -v t="$best_tool" 'BEGIN {
            printf "    ratio pluvik/best (%s) %.2f (target 0.90: %s)\n", t, o / b, (o / b >= 0.9 ? "met" : "MISSED") }'
    done
    local pluvik_wall pluvik_mib rclone_wall rclone_mib cadaver_wall cadaver_mib
    pluvik_wall=$(column_median "$results/pluvik-list" 1)
    pluvik_mib=$(column_median "$results/pluvik-list" 3)
    rclone_wall=$(column_median "$results/rclone-list" 1)
    rclone_mib=$(column_median "$results/rclone-list" 3)
    cadaver_wall=$(column_median "$results/cadaver-list" 1)
    cadaver_mib=$(column_median "$results/cadaver-list" 3)
    awk -v n="$entries" -v pw="$pluvik_wall" -v pm="$pluvik_mib" -v rw="$rclone_wall" -v rm="$rclone_mib" \
        -v cw="$cadaver_wall" -v cm="$cadaver_mib" 'BEGIN {
        printf "%d-entry listing: pluvik -ls %.3f s, %.1f MiB peak; rclone lsl %.3f s, %.1f MiB peak; cadaver ls %.3f s, %.1f MiB peak\n",
               n, pw, pm, rw, rm, cw, cm
        printf "    time ratio rclone/pluvik %.2f (target 1.00: %s)\n", rw / pw, (pw <= rw ? "met" : "MISSED") }'
    echo "    seconds by round: pluvik $(cut -d' ' -f1 "$work/$results/pluvik-list" | tr '\n' ' ')rclone $(cut -d' ' -f1 "$work/$results/rclone-list" | tr '\n' ' ')cadaver $(cut -d' ' -f1 "$work/$results/cadaver-list" | tr '\n' ' ')"
    echo

    tests/servers/dav-server.sh stop "$instance" >/dev/null
    rm -rf "$root" "$instance"
}

for server in $servers; do
    run_server "$server"
done
