# Installs the Debian packages named as arguments when any of them is missing.
# Quiet when everything is there already; safe to run again.
ensure_packages() {
    local missing=()
    local package
    for package in "$@"; do
        if ! dpkg-query -W -f='${Status}' "$package" 2>/dev/null | grep -q '^install ok installed$'; then
            missing+=("$package")
        fi
    done
    [ ${#missing[@]} -eq 0 ] && return 0

    local sudo=()
    [ "$(id -u)" -eq 0 ] || sudo=(sudo)
    echo "Installing: ${missing[*]}"
    # Packages that bring a service must not start a system-wide instance of it.
    local policy=/usr/sbin/policy-rc.d
    local own_policy=0
    if [ ! -e "$policy" ]; then
        printf '#!/bin/sh\nexit 101\n' | "${sudo[@]}" tee "$policy" >/dev/null
        "${sudo[@]}" chmod 755 "$policy"
        own_policy=1
    fi
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get update -qq
    "${sudo[@]}" env DEBIAN_FRONTEND=noninteractive apt-get install -y -qq --no-install-recommends "${missing[@]}" >/dev/null
    local status=$?
    [ $own_policy -eq 1 ] && "${sudo[@]}" rm -f "$policy"
    return $status
}

BUILD_PACKAGES=(
    g++ cmake ninja-build pkg-config
    libgtest-dev libgmock-dev libsqlite3-dev
    clang libclang-rt-14-dev
    libcurl4-openssl-dev
    libssh-dev
    libssl-dev
    qt6-base-dev libsecret-1-dev
)

# FTP peers for the integration tests (tests/servers/) and curl as the client to compare with.
# vsftpd and proftpd-core conflict in Debian (both provide ftp-server): vsftpd is installed here,
# proftpd's binary and its TLS module (proftpd-mod-crypto) are unpacked by `tests/servers/ftp-server.sh install`
# and need the libraries below.
FTP_TEST_PACKAGES=(
    vsftpd python3-pyftpdlib ftp-proxy curl python3 openssl
    libhiredis0.14 libmemcached11 libmemcachedutil2 libpcre2-posix3 libsodium23
)

# WebDAV peers for the integration tests (tests/servers/dav-server.sh): Apache with mod_dav and
# mod_dav_svn, nginx with the dav-ext module (PROPFIND, LOCK), lighttpd with mod_webdav, rclone's
# WebDAV server, squid as an HTTP proxy; htpasswd from apache2-utils, openssl for the test CA.
DAV_TEST_PACKAGES=(
    apache2 apache2-utils libapache2-mod-svn subversion
    nginx libnginx-mod-http-dav-ext lighttpd lighttpd-mod-webdav rclone squid openssl curl python3
)

# pluvik's console tests: a real terminal (tmux), a network namespace whose loopback ignores
# echo requests (ip from iproute2), and the desktop's proxy settings (gsettings and their schema).
CONSOLE_TEST_PACKAGES=(tmux iproute2 libglib2.0-bin gsettings-desktop-schemas)

# The SSH peers for the integration tests (tests/servers/ssh-server.sh, rclone-sftp-server.sh,
# dropbear-server.sh; dropbear runs OpenSSH's sftp-server and scp) and OpenSSH's own clients to
# compare with.
SSH_TEST_PACKAGES=(openssh-server openssh-client openssh-sftp-server python3 openssl rclone dropbear-bin)

# What the desktop programs' tests need: an X server to drive the windows as a user would, with
# screenshots; a session bus and a keyring for the secret store; the icon theme the windows follow;
# the desktop's tools that register file types (xdg-mime, update-mime-database, update-desktop-database).
DESKTOP_TEST_PACKAGES=(xvfb xdotool x11-apps imagemagick dbus dbus-x11 gnome-keyring libsecret-tools adwaita-icon-theme
    xdg-utils shared-mime-info desktop-file-utils libglib2.0-bin)

# Tools the benchmarks in bench/ compare with, beyond the test peers; installed by the bench
# scripts only. /usr/bin/time gives peak memory beside CPU time.
BENCH_PACKAGES=(rclone time cadaver)
