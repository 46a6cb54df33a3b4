#!/usr/bin/env bash
# Installs what is needed, builds, and runs every test: the debug build, the same tests
# under AddressSanitizer and UndefinedBehaviorSanitizer, and each fuzz target briefly. The FTP,
# WebDAV and SSH servers that the integration tests start on 127.0.0.1 are checked first.
#   FUZZ_SECONDS  seconds per fuzz target (default 20)
set -euo pipefail
cd "$(dirname "$0")/.."
source scripts/packages.sh
ensure_packages "${BUILD_PACKAGES[@]}" "${FTP_TEST_PACKAGES[@]}" "${DAV_TEST_PACKAGES[@]}" "${SSH_TEST_PACKAGES[@]}" \
    "${CONSOLE_TEST_PACKAGES[@]}" "${DESKTOP_TEST_PACKAGES[@]}"
tests/servers/ftp-server.sh install

jobs=$(nproc)
summary=()
failed=0

run_suite() {
    local preset=$1
    echo "== $preset: configure and build"
    cmake --preset "$preset" >/dev/null
    cmake --build --preset "$preset" -j "$jobs"
    echo "== $preset: tests"
    local log
    log=$(mktemp)
    local status=0
    (cd "build/$preset" && ctest -j "$jobs" --timeout 900 --output-on-failure) | tee "$log" || status=$?
    summary+=("$preset: $(grep -E 'tests passed' "$log" | tail -1)")
    rm -f "$log"
    [ $status -eq 0 ] || failed=1
}

run_fuzzers() {
    local seconds=${FUZZ_SECONDS:-20}
    echo "== fuzz: configure and build"
    cmake --preset fuzz >/dev/null
    cmake --build --preset fuzz -j "$jobs"
    local artifacts=build/fuzz/artifacts
    mkdir -p "$artifacts"
    local target
    for target in build/fuzz/fuzz/fuzz_*; do
        [ -x "$target" ] || continue
        echo "== fuzz: $(basename "$target") for ${seconds}s"
        if "$target" -max_total_time="$seconds" -rss_limit_mb=2048 -artifact_prefix="$artifacts/" \
            -print_final_stats=0 2>"$artifacts/$(basename "$target").log"; then
            summary+=("fuzz $(basename "$target"): clean")
        else
            tail -40 "$artifacts/$(basename "$target").log"
            summary+=("fuzz $(basename "$target"): FAILED")
            failed=1
        fi
    done
}

run_peer_selftest() {
    local kind
    for kind in selftest dav_selftest ssh_selftest; do
        echo "== test servers ($kind): start, use with curl, stop"
        if bash "tests/servers/$kind.sh"; then
            summary+=("test servers ($kind): ok")
        else
            summary+=("test servers ($kind): FAILED")
            failed=1
        fi
    done
}

run_peer_selftest
run_suite debug
run_suite asan
run_fuzzers

echo "== summary"
printf '%s\n' "${summary[@]}"
exit $failed
