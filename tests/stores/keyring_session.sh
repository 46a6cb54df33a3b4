#!/bin/sh
# Runs the keyring test program in one situation:
#   keyring     a private session bus with gnome-keyring's Secret Service, its login keyring
#               unlocked with a password of the test's own
#   nobus       no session bus at all (and an empty runtime folder)
#   noservice   a private session bus on which no Secret Service answers (none can be started)
#   stuck       a private session bus that never answers: every keyring call is given up in time
#   locked      a private session bus where gnome-keyring starts on demand, its keyring not unlocked
#               and no prompt that could unlock it
# Prints "SKIPPED" and succeeds when the tools for the situation are missing, unless CI=true,
# where the test command has installed them.
set -u
program=$1
mode=$2

missing=""
for tool in dbus-run-session gnome-keyring-daemon secret-tool; do
    command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
done
if [ -n "$missing" ] && [ "$mode" != nobus ]; then
    if [ "${CI:-}" = true ]; then
        echo "missing:$missing" >&2
        exit 1
    fi
    echo "[  SKIPPED ] the keyring test needs$missing"
    exit 0
fi

scratch=$(mktemp -d) || exit 1
trap 'rm -rf "$scratch"' EXIT
chmod 700 "$scratch"
mkdir -m 700 "$scratch/runtime" "$scratch/home"

run() {
    env -u DBUS_SESSION_BUS_ADDRESS -u GNOME_KEYRING_CONTROL HOME="$scratch/home" \
        XDG_RUNTIME_DIR="$scratch/runtime" XDG_DATA_HOME="$scratch/home/data" \
        XDG_CONFIG_HOME="$scratch/home/config" "$@"
}

case "$mode" in
keyring)
    run dbus-run-session -- sh -c '
        printf "%s" "keyring test password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null || exit 1
        VELMORA_KEYRING_SITUATION=keyring "$1" --gtest_filter="Keyring.*"' sh "$program"
    ;;
nobus)
    run env VELMORA_KEYRING_SITUATION=fallback "$program" --gtest_filter="Fallback.*"
    ;;
noservice | stuck)
    # "noservice": a bus with no service folders, so nothing provides secrets. "stuck": one whose
    # policy lets no reply through, so every call waits until it is given up.
    if [ "$mode" = noservice ]; then
        policy='<allow send_destination="*" eavesdrop="true"/><allow eavesdrop="true"/><allow own="*"/>'
    else
        policy='<allow send_destination="*"/><allow own="*"/>'
    fi
    cat >"$scratch/bus.conf" <<CONF
<!DOCTYPE busconfig PUBLIC "-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN"
 "http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd">
<busconfig>
  <type>session</type>
  <listen>unix:dir=$scratch/runtime</listen>
  <auth>EXTERNAL</auth>
  <servicedir>$scratch/no-services</servicedir>
  <policy context="default">$policy</policy>
</busconfig>
CONF
    run dbus-run-session --config-file="$scratch/bus.conf" -- \
        env VELMORA_KEYRING_SITUATION=fallback "$program" --gtest_filter="Fallback.*"
    ;;
locked)
    run env -u DISPLAY -u WAYLAND_DISPLAY dbus-run-session -- \
        env VELMORA_KEYRING_SITUATION=fallback "$program" --gtest_filter="Fallback.*"
    ;;
*)
    echo "unknown situation: $mode" >&2
    exit 2
    ;;
esac
