#!/bin/sh
# hostaru as a user drives it: under Xvfb, xdotool types into the real window and clicks its
# buttons; velmora-listen stands in for the explorer's list and velmora-reg reads what was saved.
# The last part runs with a session bus and gnome-keyring, where the password goes to the keyring.
#   hostaru_end_to_end.sh HOSTARU VELMORA_LISTEN VELMORA_REG [SCREENSHOT_FOLDER]
# Prints "SKIPPED" and succeeds when Xvfb, xdotool or ImageMagick is missing, unless CI=true.
set -u
hostaru=$1
listen=$2
reg=$3
shots=${4:-}

if [ "${VELMORA_INSIDE_XVFB:-}" != 1 ]; then
    missing=""
    for tool in xvfb-run xdotool import; do
        command -v "$tool" >/dev/null 2>&1 || missing="$missing $tool"
    done
    if [ -n "$missing" ]; then
        if [ "${CI:-}" = true ]; then
            echo "missing:$missing" >&2
            exit 1
        fi
        echo "[  SKIPPED ] the end-to-end test needs$missing"
        exit 0
    fi
    exec env VELMORA_INSIDE_XVFB=1 xvfb-run -a -s "-screen 0 1024x768x24" sh "$0" "$@"
fi

scratch=$(mktemp -d) || exit 1
chmod 700 "$scratch"
mkdir -m 700 "$scratch/runtime" "$scratch/home"
[ -n "$shots" ] || shots=$scratch/shots
mkdir -p "$shots"
export HOME="$scratch/home" XDG_RUNTIME_DIR="$scratch/runtime" XDG_CONFIG_HOME="$scratch/home/config"
export XDG_DATA_HOME="$scratch/home/data" LANG=en_US.UTF-8 LC_ALL=en_US.UTF-8
unset DBUS_SESSION_BUS_ADDRESS VELMORA_DATA_DIR # no keyring: the stored form goes to the registry

failures=0
listener=""
window_pid=""
finish() {
    [ -n "$window_pid" ] && kill "$window_pid" 2>/dev/null
    [ -n "$listener" ] && kill "$listener" 2>/dev/null
    rm -rf "$scratch"
}
trap finish EXIT

fail() {
    echo "FAILED: $*"
    failures=$((failures + 1))
}

# Waits up to 30 s for a shell condition.
wait_for() {
    tries=0
    while ! eval "$1" >/dev/null 2>&1; do
        tries=$((tries + 1))
        [ $tries -ge 300 ] && return 1
        sleep 0.1
    done
}

"$listen" >"$scratch/listen.out" 2>&1 &
listener=$!
wait_for '[ -s "$scratch/listen.out" ]' || { echo "velmora-listen did not start"; exit 1; }
handle=$(head -n 1 "$scratch/listen.out")

# Starts hostaru with the arguments given, waits for its window titled $1 and gives it the focus.
open_window() {
    title=$1
    shift
    "$hostaru" "$@" &
    window_pid=$!
    wid=$(timeout 30 xdotool search --sync --name "^$title\$" | head -n 1)
    [ -n "$wid" ] || { fail "no window \"$title\""; return 1; }
    xdotool windowfocus --sync "$wid"
    sleep 0.3
}

type_text() { xdotool type --delay 15 "$1"; }
keys() { xdotool key --delay 40 "$@"; }

# A click at a point of the window (the dialog has a fixed size, its controls fixed places).
click_at() {
    eval "$(xdotool getwindowgeometry --shell "$wid")"
    xdotool mousemove --sync $((X + $1)) $((Y + $2)) click 1
    sleep 0.2
}
click_ok() { click_at 587 431; }
click_display_name() { click_at 372 56; }

shot() {
    sleep 0.3
    import -window root "$shots/$1.png"
}

window_closed() { ! kill -0 "$window_pid" 2>/dev/null; }

settings_done_count() { grep -c "WM_SETTINGS_DONE" "$scratch/listen.out"; }

expect_settings_done() {
    wait_for "[ \$(settings_done_count) -ge $1 ]" || fail "the listener has not received WM_SETTINGS_DONE $1 times"
    if grep "WM_SETTINGS_DONE" "$scratch/listen.out" | grep -v "LPARAM=0" | grep -q .; then
        fail "WM_SETTINGS_DONE arrived with other parameters: $(grep WM_SETTINGS_DONE "$scratch/listen.out")"
    fi
    wait_for window_closed || fail "the window did not close after saving"
}

# The values of a key as velmora-reg prints them, the Password line apart.
values_of() { "$reg" print "$1" | sed -n 's/^ *\([A-Za-z0-9]*\) = /\1 = /p' | grep -v '^Password = '; }

expect_values() {
    key=$1
    expected=$2
    actual=$(values_of "$key")
    if [ "$actual" != "$expected" ]; then
        fail "values of $key"
        printf 'expected:\n%s\nactual:\n%s\n' "$expected" "$actual"
    fi
}

expect_stored_password() {
    line=$("$reg" print "$1" | grep '^ *Password = ')
    case "$line" in
    *"= text: ") fail "$1 keeps no password" ;;
    *"= text: $2") fail "$1 keeps its password in plain text" ;;
    "") fail "$1 has no Password value" ;;
    esac
}

ssh_key='\Software\Brastel\Quorvex\Servers'
ftp_key='\Software\Wendlow\Corvani\Servers'
dav_key='\Software\Brastel\Quorvex\WebDav'

echo "--- add an SSH entry"
open_window "Add connection" "$handle" && {
    click_display_name
    type_text "Build SSH"
    shot hostaru-common
    keys ctrl+Tab
    type_text "ssh.example.com"
    keys Tab Tab
    type_text "2222"
    keys Tab
    type_text "alice"
    keys Tab
    type_text "pw1"
    keys Tab
    type_text "pw1"
    keys Tab space ctrl+Tab
    type_text "https://ssh.example.com/"
    keys Tab
    type_text "https://ssh.example.com/site"
    shot hostaru-urls
    keys ctrl+Tab space Tab
    type_text "/home/alice/.ssh/id_ed25519"
    shot hostaru-keyfile
    click_ok
    expect_settings_done 1
}
expect_values "$ssh_key\\Build SSH" "Access = integer: 0
Anonymous = integer: 0
Class = integer: 0
ForceSSH1 = integer: 0
Homedir = text: /
Host = text: ssh.example.com
KeepFileDate = integer: 1
KeyFile = text: /home/alice/.ssh/id_ed25519
Location = text: /
Login = text: alice
LongDesc = text: 
Port = integer: 2222
RootURL = text: https://ssh.example.com/
SavePassword = integer: 1
ServerName = text: Build SSH
ServerType = integer: 0
SiteURL = text: https://ssh.example.com/site
SVNEnabled = integer: 0
UseKeyFile = integer: 1
UserAccount = text: "
expect_stored_password "$ssh_key\\Build SSH" pw1

echo "--- edit it: a description and a new name"
open_window "Edit connection" "$handle" "Build SSH" 0 && {
    type_text "primary build host"
    click_display_name
    keys ctrl+a
    type_text "Build host"
    click_ok
    expect_settings_done 2
}
[ "$("$reg" keys "$ssh_key")" = "Build host" ] || fail "the renamed entry is not the only SSH entry: $("$reg" keys "$ssh_key")"
"$reg" print "$ssh_key\\Build host" | grep -q "LongDesc = text: primary build host" || fail "the description was not saved"
expect_stored_password "$ssh_key\\Build host" pw1

echo "--- add an FTP entry, first with passwords that differ"
open_window "Add connection" "$handle" && {
    click_display_name
    type_text "Files FTP"
    keys Tab Down Tab space Tab Down Down Down
    click_display_name
    keys ctrl+Tab
    type_text "ftp.example.com"
    keys Tab Tab
    type_text "21"
    keys Tab
    type_text "bob"
    keys Tab
    type_text "one"
    keys Tab
    type_text "two"
    keys Tab space
    shot hostaru-connection
    click_ok
    box=$(timeout 30 xdotool search --sync --name "^Error\$" | head -n 1)
    if [ -n "$box" ]; then
        shot hostaru-wrong-password
        xdotool windowfocus --sync "$box"
        keys Return
    else
        fail "no error box for passwords that differ"
    fi
    sleep 0.3
    [ "$(settings_done_count)" -eq 2 ] || fail "a refused save told the listener"
    "$reg" keys "$ftp_key" >/dev/null 2>&1 && fail "a refused save wrote the FTP entry"
    window_closed && fail "the window closed after a refused save"
    xdotool windowfocus --sync "$wid"
    keys ctrl+a
    type_text "two"
    click_ok
    expect_settings_done 3
}
expect_values "$ftp_key\\Files FTP" "Access = integer: 0
Account = text: 
Anonymous = integer: 0
Class = integer: 1
Description = text: 
ForceSSH1 = integer: 0
InitialDir = text: /
KeepFileDate = integer: 0
Location = text: /
Port = integer: 21
SavePassword = integer: 1
Server = text: ftp.example.com
ServerName = text: Files FTP
ServerType = integer: 3
Tls = integer: 0
TopDirectory = text: 
TopURL = text: 
User = text: bob"
expect_stored_password "$ftp_key\\Files FTP" two

echo "--- add a WebDAV/SVN entry, first with a blank in the host"
open_window "Add connection" "$handle" && {
    click_display_name
    type_text "Repo"
    keys Tab Down Down Down
    click_display_name
    keys ctrl+Tab
    type_text "dav host"
    shot hostaru-host-balloon
    [ "$(xdotool search --onlyvisible --pid "$window_pid" | wc -l)" -ge 2 ] || fail "no balloon for a host with a blank"
    keys ctrl+a
    type_text "dav.example.com"
    sleep 0.3
    [ "$(xdotool search --onlyvisible --pid "$window_pid" | wc -l)" -eq 1 ] || fail "the balloon stays for a good host"
    keys Tab Tab
    type_text "8443"
    click_ok
    expect_settings_done 4
}
expect_values "$dav_key\\Repo" "Access = integer: 0
Anonymous = integer: 0
Class = integer: 2
ForceSSH1 = integer: 0
Homedir = text: /
Host = text: dav.example.com
KeepFileDate = integer: 1
KeyFile = text: 
Location = text: /
Login = text: 
LongDesc = text: 
Port = integer: 8443
RootURL = text: 
SavePassword = integer: 0
ServerName = text: Repo
ServerType = integer: 0
SiteURL = text: 
SVNEnabled = integer: 1
UseKeyFile = integer: 0
UserAccount = text: "

echo "--- edit it and save unchanged: it stays DAV/SVN"
before=$("$reg" print "$dav_key\\Repo")
open_window "Edit connection" "$handle" Repo 2 && {
    shot hostaru-edit-svn
    click_ok
    expect_settings_done 5
}
[ "$("$reg" print "$dav_key\\Repo")" = "$before" ] || fail "saving the WebDAV/SVN entry unchanged changed it"

echo "--- a window that does not answer holds hostaru only a few seconds"
"$listen" --delay-ms 60000 >"$scratch/slow.out" 2>&1 &
slow=$!
wait_for '[ -s "$scratch/slow.out" ]' || fail "the slow velmora-listen did not start"
open_window "Add connection" "$(head -n 1 "$scratch/slow.out")" && {
    click_display_name
    type_text "Slow"
    started=$(date +%s)
    click_ok
    wait_for window_closed || fail "the window did not close while the listener kept silent"
    waited=$(($(date +%s) - started))
    echo "closed after $waited s"
    [ $waited -le 12 ] || fail "the window waited $waited s for a listener that does not answer"
}
kill $slow 2>/dev/null
"$reg" print "$ssh_key\\Slow" | grep -q "Host = text: " || fail "the entry saved for the silent listener is missing"

echo "--- with a keyring on the session bus the password goes there, not to the registry"
if command -v dbus-launch >/dev/null && command -v gnome-keyring-daemon >/dev/null &&
    command -v secret-tool >/dev/null; then
    eval "$(dbus-launch --sh-syntax)"
    printf '%s' "end-to-end keyring password" | gnome-keyring-daemon --unlock --components=secrets >/dev/null
    open_window "Add connection" "$handle" && {
        click_display_name
        type_text "Keyring DAV"
        keys Tab Down Down
        click_display_name
        keys ctrl+Tab
        type_text "dav.example.com"
        keys Tab Tab Tab Tab
        type_text "kpw"
        keys Tab
        type_text "kpw"
        keys Tab space
        click_ok
        expect_settings_done 6
    }
    "$reg" print "$dav_key\\Keyring DAV" | grep -q '^ *Password = text: $' ||
        fail "the registry holds the password although the keyring took it"
    [ "$(secret-tool lookup kind server branch '\software\brastel\quorvex\webdav' entry 'keyring dav')" = kpw ] ||
        fail "secret-tool does not find the password in the keyring"
    open_window "Edit connection" "$handle" "Keyring DAV" 2 && {
        click_ok
        expect_settings_done 7
    }
    [ "$(secret-tool lookup kind server branch '\software\brastel\quorvex\webdav' entry 'keyring dav')" = kpw ] ||
        fail "saving the entry unchanged lost its password in the keyring"
    kill "$DBUS_SESSION_BUS_PID" 2>/dev/null
    unset DBUS_SESSION_BUS_ADDRESS
elif [ "${CI:-}" = true ]; then
    fail "dbus-launch, gnome-keyring-daemon or secret-tool is missing"
else
    echo "skipped: no dbus-launch, gnome-keyring-daemon or secret-tool"
fi

echo "--- $failures failure(s); screenshots in $shots"
[ $failures -eq 0 ]
