#!/usr/bin/env bash
# Starts and stops WebDAV servers and an HTTP proxy on 127.0.0.1 for the tests, each with its own
# configuration, port, files and logs in an instance folder. README.md in this folder has the details.
#
#   dav-server.sh start KIND INSTANCE_DIR [ROOT_DIR] [--watch PID] [--max-seconds N]
#                 [--auth basic|digest|none] [--tls]
#   dav-server.sh stop INSTANCE_DIR
#
# KIND is apache, apache-root, apache-svn, nginx, lighttpd, rclone or squid. start writes
# INSTANCE_DIR/env (KEY=value lines) and prints it; it exits 77 when the combination cannot run here
# (nginx and rclone have no digest authentication).
set -euo pipefail

HERE=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
readonly HERE
readonly SERVER_SCRIPT="$HERE/dav-server.sh"
# shellcheck source=instance-lib.sh
source "$HERE/instance-lib.sh"
readonly PYTHON=/usr/bin/python3
# The user the servers act as when started by root: root would be refused nothing.
readonly SERVER_USER=www-data
readonly DAV_USER=velmora
readonly REALM="velmora test"
readonly DEFAULT_MAX_SECONDS=3600
readonly START_ATTEMPTS=5
readonly APACHE_MODULES=/usr/lib/apache2/modules
readonly NGINX_DAV_EXT=/usr/lib/nginx/modules/ngx_http_dav_ext_module.so
readonly LIGHTTPD_WEBDAV=/usr/lib/lighttpd/mod_webdav.so

require_program() {
    [ -x "$1" ] || die "$1 is missing: install DAV_TEST_PACKAGES from scripts/packages.sh"
}

# ---------------------------------------------------------------------------------------------
# Processes (pid files hold the pid and its start time, so a reused pid is never signalled)

# Waits until the server answers an HTTP request on PORT (any status) while it lives.
wait_ready() {
    local port=$1 pid=$2 scheme=$3
    local tls_options=()
    [ "$scheme" = https ] && tls_options=(--cacert "$CA_FILE")
    local _ code
    for _ in $(seq 1 100); do
        is_alive "$pid" || return 1
        code=$(curl -s -o /dev/null -w '%{http_code}' --noproxy '*' --max-time 1 "${tls_options[@]}" \
            "$scheme://127.0.0.1:$port/" 2>/dev/null || true)
        [ -n "$code" ] && [ "$code" != 000 ] && return 0
        sleep 0.1
    done
    return 1
}

stop_instance() {
    local instance=$1 from_watchdog=${2:-no}
    if [ "$from_watchdog" = no ] && is_recorded_process "$instance/watchdog.pid"; then
        kill -TERM "$(recorded_pid "$instance/watchdog.pid")" 2>/dev/null || true
    fi
    rm -f "$instance/watchdog.pid"
    terminate_recorded "$instance/server.pid"
    # Left behind when squid is killed.
    local service
    service=$(cat "$instance/squid.service" 2>/dev/null || true)
    [ -z "$service" ] || rm -f "/dev/shm/$service-"*
    local root
    root=$(cat "$instance/root.path" 2>/dev/null || true)
    # Lets an unprivileged caller delete its folder again.
    if [ -n "$root" ] && [ -d "$root/readonly" ]; then
        chmod u+w "$root/readonly"
    fi
    rm -f "$instance/env"
}

# ---------------------------------------------------------------------------------------------
# Owner, folders, credentials, certificates

# Sets OWNER_UID/OWNER_GID: whom the server acts as.
choose_owner() {
    if is_root; then
        OWNER_UID=$(id -u "$SERVER_USER")
        OWNER_GID=$(id -g "$SERVER_USER")
    else
        OWNER_UID=$(id -u)
        OWNER_GID=$(id -g)
    fi
}

# A folder the server process writes into (logs, lock database) after giving up root.
owned_dir() {
    mkdir -p "$1"
    is_root && chown "$OWNER_UID:$OWNER_GID" "$1"
    return 0
}

prepare_root() {
    local instance=$1 root=$2
    mkdir -p "$root/readonly"
    if is_root; then
        chown -R "$OWNER_UID:$OWNER_GID" "$root"
        chown -R 0:0 "$root/readonly"
        if ! setpriv --reuid="$OWNER_UID" --regid="$OWNER_GID" --clear-groups \
            test -r "$root" -a -w "$root" -a -x "$root"; then
            die "$root is not reachable for the user $SERVER_USER: make its parent folders searchable (chmod o+x)"
        fi
    fi
    chmod 0555 "$root/readonly"
    echo "$root" >"$instance/root.path"
}

# Writes the password files for AUTH (basic: htpasswd, digest: htdigest) into the instance
# folder; the password never appears on a command line. Sets AUTH_FILE, USER_NAME, PASSWORD.
make_credentials() {
    local instance=$1 auth=$2
    AUTH_FILE='' USER_NAME='' PASSWORD=''
    [ "$auth" = none ] && return 0
    USER_NAME=$DAV_USER
    PASSWORD=$(new_password)
    local old_umask
    old_umask=$(umask)
    umask 027
    if [ "$auth" = basic ]; then
        AUTH_FILE=$instance/htpasswd
        rm -f "$AUTH_FILE"
        htpasswd -c -i -B "$AUTH_FILE" "$USER_NAME" <<<"$PASSWORD" 2>/dev/null
    else
        AUTH_FILE=$instance/htdigest
        local hash
        hash=$(printf '%s:%s:%s' "$USER_NAME" "$REALM" "$PASSWORD" | md5sum | cut -d' ' -f1)
        printf '%s:%s:%s\n' "$USER_NAME" "$REALM" "$hash" >"$AUTH_FILE"
    fi
    umask "$old_umask"
    # The server reads it after giving up root.
    is_root && chgrp "$OWNER_GID" "$AUTH_FILE"
    return 0
}

# A test CA and a certificate for 127.0.0.1 and localhost signed by it. Sets CA_FILE,
# CERT_FILE, KEY_FILE.
make_certificates() {
    local instance=$1
    local dir=$instance/tls
    mkdir -p "$dir"
    (
        umask 077
        openssl req -x509 -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -keyout "$dir/ca.key" -out "$dir/ca.pem" -days 30 -subj "/CN=Velmora test CA" \
            -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign"
        openssl req -newkey ec -pkeyopt ec_paramgen_curve:prime256v1 -nodes \
            -keyout "$dir/server.key" -out "$dir/server.csr" -subj "/CN=127.0.0.1"
        printf '%s\n' "subjectAltName=IP:127.0.0.1,DNS:localhost" "basicConstraints=CA:FALSE" \
            "keyUsage=critical,digitalSignature,keyEncipherment" "extendedKeyUsage=serverAuth" \
            >"$dir/server.ext"
        openssl x509 -req -in "$dir/server.csr" -CA "$dir/ca.pem" -CAkey "$dir/ca.key" \
            -CAcreateserial -days 30 -extfile "$dir/server.ext" -out "$dir/server.pem"
    ) >>"$instance/server.out" 2>&1 || die "openssl could not make the test certificates; see $instance/server.out"
    chmod 644 "$dir/ca.pem"
    chmod 755 "$dir"
    CA_FILE=$dir/ca.pem
    CERT_FILE=$dir/server.pem
    KEY_FILE=$dir/server.key
}

free_port() { "$PYTHON" "$HERE/porttool.py" free 1; }

# ---------------------------------------------------------------------------------------------
# Apache (mod_dav_fs, or mod_dav_svn over a repository)

apache_auth_lines() {
    local auth=$1
    case $auth in
        none) echo "Require all granted" ;;
        basic) printf '%s\n' "AuthType Basic" "AuthName \"$REALM\"" "AuthBasicProvider file" \
            "AuthUserFile $AUTH_FILE" "Require valid-user" ;;
        digest) printf '%s\n' "AuthType Digest" "AuthName \"$REALM\"" "AuthDigestProvider file" \
            "AuthUserFile $AUTH_FILE" "Require valid-user" ;;
    esac
}

# The read-only folder: reading methods only, with the same login as the rest. "Require method"
# keeps the login of the parent; see README.md for why not <LimitExcept>.
apache_readonly_lines() {
    local auth=$1
    echo "<RequireAll>"
    if [ "$auth" = none ]; then
        echo "Require all granted"
    else
        echo "Require valid-user"
    fi
    echo "Require method GET HEAD OPTIONS PROPFIND"
    echo "</RequireAll>"
}

# SITE: "dav" (ROOT at /dav/), "root" (ROOT at /, the share root) or "svn" (a repository at /svn/).
start_apache() {
    local instance=$1 root=$2 auth=$3 tls=$4 site_kind=$5
    require_program /usr/sbin/apache2
    owned_dir "$instance/run"
    owned_dir "$instance/lock"
    mkdir -p "$instance/htdocs"
    local modules=(mpm_event authz_core authz_user authn_core authn_file auth_basic auth_digest alias
        mime dav dav_fs dir)
    [ "$tls" = yes ] && modules+=(socache_shmcb ssl)
    [ "$site_kind" = svn ] && modules+=(dav_svn)
    local load="" module
    for module in "${modules[@]}"; do
        load+="LoadModule ${module}_module $APACHE_MODULES/mod_$module.so"$'\n'
    done
    local identity=""
    is_root && identity="User $SERVER_USER
Group $SERVER_USER"
    local ssl=""
    [ "$tls" = yes ] && ssl="SSLEngine on
SSLCertificateFile $CERT_FILE
SSLCertificateKeyFile $KEY_FILE
SSLSessionCache shmcb:$instance/run/ssl_scache(512000)"
    local site
    if [ "$site_kind" = svn ]; then
        BASE_PATH=/svn/
        site="<Location /svn>
DAV svn
SVNPath $root
SVNAutoversioning on
$(apache_auth_lines "$auth")
</Location>
<Location /svn/readonly>
$(apache_readonly_lines "$auth")
</Location>"
    else
        local alias="Alias /dav $root"
        BASE_PATH=/dav/
        if [ "$site_kind" = root ]; then
            # Both with their "/": every path of the server maps into ROOT.
            alias="Alias / $root/"
            BASE_PATH=/
        fi
        site="$alias
<Directory $root>
Dav On
Options None
AllowOverride None
DirectoryIndex disabled
$(apache_auth_lines "$auth")
</Directory>
<Directory $root/readonly>
$(apache_readonly_lines "$auth")
</Directory>"
    fi
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        PORT=$(free_port)
        cat >"$instance/apache2.conf" <<EOF
ServerRoot $instance
ServerName 127.0.0.1:$PORT
Listen 127.0.0.1:$PORT
PidFile $instance/run/apache2.pid
DefaultRuntimeDir $instance/run
Mutex file:$instance/run default
ErrorLog $instance/error.log
LogLevel info
LogFormat "%h %u \"%r\" %>s %b" short
CustomLog $instance/access.log short
$load
$identity
StartServers 1
ServerLimit 2
ThreadsPerChild 16
MaxRequestWorkers 32
MinSpareThreads 8
MaxSpareThreads 32
TypesConfig /etc/mime.types
DocumentRoot $instance/htdocs
LimitRequestBody 0
EnableSendfile On
KeepAlive On
Timeout 60
DAVLockDB $instance/lock/DAVLock
<Directory />
Options None
AllowOverride None
Require all denied
</Directory>
$ssl
$site
EOF
        launch "$instance" /usr/sbin/apache2 -f "$instance/apache2.conf" -DFOREGROUND
        wait_ready "$PORT" "$LAUNCHED_PID" "$SCHEME" && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] || die "apache2 did not start; see $instance/server.out and $instance/error.log"
    done
    SERVER_LOG=$instance/error.log
}

# ROOT becomes a Subversion repository holding the folder readonly/.
prepare_repository() {
    local instance=$1 root=$2
    require_program /usr/bin/svnadmin
    [ ! -e "$root" ] || [ -z "$(ls -A "$root")" ] || [ -f "$root/format" ] ||
        die "$root is neither empty nor a Subversion repository"
    if [ ! -f "$root/format" ]; then
        svnadmin create "$root"
        svn mkdir -q -m "read-only folder" "file://$root/readonly"
    fi
    if is_root; then
        chown -R "$OWNER_UID:$OWNER_GID" "$root"
    fi
    echo "$root" >"$instance/root.path"
}

# ---------------------------------------------------------------------------------------------
# nginx with dav-ext (PROPFIND, OPTIONS, LOCK, UNLOCK)

start_nginx() {
    local instance=$1 root=$2 auth=$3 tls=$4
    require_program /usr/sbin/nginx
    [ -f "$NGINX_DAV_EXT" ] || die "$NGINX_DAV_EXT is missing: install DAV_TEST_PACKAGES from scripts/packages.sh"
    local temp=$instance/temp
    owned_dir "$temp"
    local identity=""
    is_root && identity="user $SERVER_USER $SERVER_USER;"
    local auth_lines=""
    [ "$auth" = basic ] && auth_lines="auth_basic \"$REALM\";
            auth_basic_user_file $AUTH_FILE;"
    local listen_tls="" tls_lines=""
    [ "$tls" = yes ] && listen_tls=" ssl" && tls_lines="ssl_certificate $CERT_FILE;
        ssl_certificate_key $KEY_FILE;"
    BASE_PATH=/dav/
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        PORT=$(free_port)
        cat >"$instance/nginx.conf" <<EOF
load_module $NGINX_DAV_EXT;
daemon off;
master_process on;
worker_processes 1;
$identity
pid $instance/nginx.pid;
error_log $instance/error.log info;
events {
    worker_connections 256;
}
http {
    include /etc/nginx/mime.types;
    default_type application/octet-stream;
    access_log $instance/access.log;
    client_body_temp_path $temp/body;
    proxy_temp_path $temp/proxy;
    fastcgi_temp_path $temp/fastcgi;
    uwsgi_temp_path $temp/uwsgi;
    scgi_temp_path $temp/scgi;
    client_max_body_size 0;
    sendfile on;
    dav_ext_lock_zone zone=velmora_locks:1m;
    server {
        listen 127.0.0.1:$PORT$listen_tls;
        server_name 127.0.0.1;
        $tls_lines
        location = / {
            return 200 "velmora test nginx\\n";
        }
        location /dav/ {
            alias $root/;
            dav_methods PUT DELETE MKCOL COPY MOVE;
            dav_ext_methods PROPFIND OPTIONS LOCK UNLOCK;
            dav_ext_lock zone=velmora_locks;
            dav_access user:rw group:rw all:r;
            create_full_put_path on;
            $auth_lines
        }
        location /dav/readonly/ {
            alias $root/readonly/;
            dav_ext_methods PROPFIND OPTIONS;
            limit_except GET HEAD OPTIONS PROPFIND {
                deny all;
            }
            $auth_lines
        }
    }
}
EOF
        # -e: without it nginx opens /var/log/nginx/error.log before reading the configuration.
        launch "$instance" /usr/sbin/nginx -p "$instance" -c "$instance/nginx.conf" -e "$instance/error.log"
        wait_ready "$PORT" "$LAUNCHED_PID" "$SCHEME" && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] || die "nginx did not start; see $instance/server.out and $instance/error.log"
    done
    SERVER_LOG=$instance/error.log
}

# ---------------------------------------------------------------------------------------------
# lighttpd with mod_webdav over ROOT at / (locks and properties in its SQLite database)

start_lighttpd() {
    local instance=$1 root=$2 auth=$3
    require_program /usr/sbin/lighttpd
    [ -f "$LIGHTTPD_WEBDAV" ] || die "$LIGHTTPD_WEBDAV is missing: install DAV_TEST_PACKAGES from scripts/packages.sh"
    # It opens its logs after giving up root.
    local logs=$instance/log
    owned_dir "$logs"
    owned_dir "$instance/run"
    owned_dir "$instance/lock"
    owned_dir "$instance/temp"
    local identity=""
    is_root && identity="server.username = \"$SERVER_USER\"
server.groupname = \"$SERVER_USER\""
    local auth_lines=""
    case $auth in
        basic) auth_lines="auth.backend = \"htpasswd\"
auth.backend.htpasswd.userfile = \"$AUTH_FILE\"" ;;
        digest) auth_lines="auth.backend = \"htdigest\"
auth.backend.htdigest.userfile = \"$AUTH_FILE\"" ;;
    esac
    [ "$auth" = none ] || auth_lines+="
auth.require = (\"/\" => (\"method\" => \"$auth\", \"realm\" => \"$REALM\", \"require\" => \"valid-user\"))"
    BASE_PATH=/
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        PORT=$(free_port)
        cat >"$instance/lighttpd.conf" <<EOF
server.document-root = "$root"
server.bind = "127.0.0.1"
server.port = $PORT
$identity
server.pid-file = "$instance/run/lighttpd.pid"
server.errorlog = "$logs/error.log"
server.upload-dirs = ("$instance/temp")
server.modules = ("mod_webdav", "mod_auth", "mod_authn_file", "mod_accesslog")
accesslog.filename = "$logs/access.log"
mimetype.assign = ("" => "application/octet-stream")
webdav.activate = "enable"
webdav.sqlite-db-name = "$instance/lock/webdav.db"
$auth_lines
\$HTTP["url"] =~ "^/readonly(/|\$)" {
    webdav.is-readonly = "enable"
}
EOF
        launch "$instance" /usr/sbin/lighttpd -D -f "$instance/lighttpd.conf"
        wait_ready "$PORT" "$LAUNCHED_PID" http && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] || die "lighttpd did not start; see $instance/server.out and $logs/error.log"
    done
    SERVER_LOG=$logs/error.log
}

# ---------------------------------------------------------------------------------------------
# rclone serve webdav over ROOT at / (its listings report no locks)

start_rclone() {
    local instance=$1 root=$2 auth=$3
    require_program /usr/bin/rclone
    local home=$instance/home
    owned_dir "$home"
    # An empty configuration of its own: no remote of the caller's is read.
    : >"$instance/rclone.conf"
    is_root && chown "$OWNER_UID:$OWNER_GID" "$instance/rclone.conf"
    # Root would be refused nothing: it serves as the server user, like the other servers.
    local identity=()
    is_root && identity=(setpriv --reuid="$OWNER_UID" --regid="$OWNER_GID" --clear-groups)
    local auth_options=()
    [ "$auth" = basic ] && auth_options=(--htpasswd "$AUTH_FILE" --realm "$REALM")
    BASE_PATH=/
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        PORT=$(free_port)
        # --dir-cache-time 0s: files a test puts into ROOT show in the next listing.
        launch "$instance" "${identity[@]}" env HOME="$home" /usr/bin/rclone serve webdav "$root" \
            --addr "127.0.0.1:$PORT" --config "$instance/rclone.conf" --cache-dir "$home/cache" \
            --dir-cache-time 0s "${auth_options[@]}"
        wait_ready "$PORT" "$LAUNCHED_PID" http && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] || die "rclone did not start; see $instance/server.out"
    done
    SERVER_LOG=$instance/server.out
}

# ---------------------------------------------------------------------------------------------
# squid as a forward proxy

start_squid() {
    local instance=$1 auth=$2 tls=$3
    require_program /usr/sbin/squid
    local logs=$instance/log
    owned_dir "$logs"
    local identity=""
    is_root && identity="cache_effective_user $SERVER_USER
cache_effective_group $SERVER_USER"
    local access="http_access allow localhost"
    if [ "$auth" = basic ]; then
        access="auth_param basic program /usr/lib/squid/basic_ncsa_auth $AUTH_FILE
auth_param basic realm $REALM
auth_param basic children 2 startup=1 idle=1
auth_param basic credentialsttl 1 minute
acl logged_in proxy_auth REQUIRED
http_access allow localhost logged_in"
    fi
    local attempt
    for attempt in $(seq 1 $START_ATTEMPTS); do
        PORT=$(free_port)
        cat >"$instance/squid.conf" <<EOF
http_port 127.0.0.1:$PORT
$identity
pid_filename $logs/squid.pid
cache_log $logs/cache.log
access_log stdio:$logs/access.log
cache_store_log none
logfile_rotate 0
coredump_dir $logs
cache deny all
cache_mem 8 MB
netdb_filename none
pinger_enable off
icp_port 0
htcp_port 0
snmp_port 0
udp_incoming_address 127.0.0.1
udp_outgoing_address 127.0.0.1
tcp_outgoing_address 127.0.0.1
dns_nameservers 127.0.0.1
visible_hostname velmora-test-proxy
shutdown_lifetime 1 seconds
forwarded_for delete
$access
http_access deny all
EOF
        # Shared memory segments are named after the service: one name per instance.
        echo "velmora$PORT" >"$instance/squid.service"
        launch "$instance" /usr/sbin/squid -N -n "velmora$PORT" -f "$instance/squid.conf"
        wait_ready "$PORT" "$LAUNCHED_PID" http && break
        terminate_recorded "$instance/server.pid"
        [ "$attempt" -lt $START_ATTEMPTS ] || die "squid did not start; see $instance/server.out and $logs/cache.log"
    done
    SERVER_LOG=$logs/cache.log
    BASE_PATH=''
}

# ---------------------------------------------------------------------------------------------
# Commands

start_instance() {
    local kind=$1 instance=$2 root=$3 auth=$4 tls=$5
    case $kind in
        apache | apache-root | apache-svn | nginx | lighttpd | rclone | squid) ;;
        *) die "unknown kind $kind (apache, apache-root, apache-svn, nginx, lighttpd, rclone, squid)" ;;
    esac
    case $kind in
        squid | lighttpd | rclone) [ "$tls" = no ] || die "--tls is not offered for $kind" ;;
    esac
    if [ "$auth" = digest ]; then
        [ "$kind" != nginx ] || cannot_run_here "nginx has no digest authentication"
        [ "$kind" != rclone ] || cannot_run_here "rclone has no digest authentication"
        [ "$kind" != squid ] || cannot_run_here "digest proxy authentication is not offered here"
    fi
    instance=$(realpath -m "$instance")
    [ -n "$root" ] || root=$instance/root
    root=$(realpath -m "$root")
    check_plain_path "$instance"
    check_plain_path "$root"
    mkdir -p "$instance"
    STARTING_INSTANCE=$instance
    if is_recorded_process "$instance/server.pid"; then
        STARTING_INSTANCE=''
        die "a server already runs in $instance"
    fi
    rm -f "$instance/env" "$instance/server.pid" "$instance/watchdog.pid"
    : >"$instance/server.out"
    is_root && chmod go+x "$instance"
    choose_owner
    SCHEME=http
    CA_FILE='' CERT_FILE='' KEY_FILE=''
    if [ "$tls" = yes ]; then
        SCHEME=https
        make_certificates "$instance"
    fi
    make_credentials "$instance" "$auth"
    case $kind in
        apache)
            prepare_root "$instance" "$root"
            start_apache "$instance" "$root" "$auth" "$tls" dav
            ;;
        apache-root)
            prepare_root "$instance" "$root"
            start_apache "$instance" "$root" "$auth" "$tls" root
            ;;
        apache-svn)
            prepare_repository "$instance" "$root"
            start_apache "$instance" "$root" "$auth" "$tls" svn
            ;;
        nginx)
            prepare_root "$instance" "$root"
            start_nginx "$instance" "$root" "$auth" "$tls"
            ;;
        lighttpd)
            prepare_root "$instance" "$root"
            start_lighttpd "$instance" "$root" "$auth"
            ;;
        rclone)
            prepare_root "$instance" "$root"
            start_rclone "$instance" "$root" "$auth"
            ;;
        squid)
            root=''
            start_squid "$instance" "$auth" "$tls"
            ;;
    esac
    local login
    if [ "$kind" = squid ]; then
        login=("PROXY_USER=$USER_NAME" "PROXY_PASSWORD=$PASSWORD")
    else
        login=("USER=$USER_NAME" "PASSWORD=$PASSWORD" "REALM=$([ "$auth" = none ] || echo "$REALM")")
    fi
    write_instance_env "$instance" \
        "KIND=$kind" \
        "HOST=127.0.0.1" \
        "PORT=$PORT" \
        "SCHEME=$SCHEME" \
        "BASE_PATH=$BASE_PATH" \
        "ROOT=$root" \
        "AUTH=$auth" \
        "${login[@]}" \
        "CA_FILE=$CA_FILE" \
        "OWNER_UID=$OWNER_UID" \
        "OWNER_GID=$OWNER_GID" \
        "LOG=$SERVER_LOG"
    STARTED_INSTANCE=$instance
}

start_with_options() {
    local auth=${START_OPTIONS[--auth]:-none}
    case $auth in basic | digest | none) ;; *) usage ;; esac
    start_instance "${START_ARGUMENTS[0]}" "${START_ARGUMENTS[1]}" "${START_ARGUMENTS[2]:-}" "$auth" \
        "${START_OPTIONS[--tls]:-no}"
}

VALUE_OPTIONS=(--auth)
FLAG_OPTIONS=(--tls)
MAX_SECONDS=${DAV_SERVER_MAX_SECONDS:-$DEFAULT_MAX_SECONDS}

# On one line: a watchdog still running while this file is edited must not read on into the new text.
instance_main 2 3 "$@"; exit
