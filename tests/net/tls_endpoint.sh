#!/bin/sh
# A TLS endpoint on 127.0.0.1 for the https tests: Debian's nginx with a
# certificate made on the spot.
#
#   tls_endpoint.sh start DIR PORT   makes DIR/ca.pem (a fresh CA) and a server
#                                    certificate it signs for 127.0.0.1 and
#                                    localhost, then serves https on PORT: every
#                                    request gets 200 with {"id":"..."}.
#                                    Returns at once: the caller waits for
#                                    the port to accept.
#   tls_endpoint.sh stop DIR         stops that nginx.
#
# nginx stops by itself after ten minutes, so a test that dies never leaves
# it running for long.
set -eu
command=$1
dir=$2

case "$command" in
start)
    port=$3
    mkdir -p "$dir"
    cd "$dir"
    openssl req -x509 -newkey rsa:2048 -nodes -days 2 -subj "/CN=Tarvik test CA" \
        -keyout ca.key -out ca.pem -addext "basicConstraints=critical,CA:TRUE" \
        -addext "keyUsage=critical,keyCertSign,cRLSign" 2>/dev/null
    openssl req -newkey rsa:2048 -nodes -subj "/CN=127.0.0.1" \
        -keyout server.key -out server.csr 2>/dev/null
    printf 'subjectAltName=IP:127.0.0.1,DNS:localhost\nextendedKeyUsage=serverAuth\nbasicConstraints=CA:FALSE\n' >server.ext
    openssl x509 -req -in server.csr -CA ca.pem -CAkey ca.key -CAcreateserial -days 2 \
        -extfile server.ext -out server.pem 2>/dev/null
    mkdir -p temp
    cat >nginx.conf <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections 64; }
http {
    access_log off;
    client_body_temp_path $dir/temp/body;
    proxy_temp_path $dir/temp/proxy;
    fastcgi_temp_path $dir/temp/fastcgi;
    uwsgi_temp_path $dir/temp/uwsgi;
    scgi_temp_path $dir/temp/scgi;
    server {
        listen 127.0.0.1:$port ssl;
        ssl_certificate $dir/server.pem;
        ssl_certificate_key $dir/server.key;
        location / {
            default_type application/json;
            return 200 '{"id":"fc6d8c0c43fc4630ad850ee518f1b9d0"}';
        }
    }
}
CONF
    nginx=/usr/sbin/nginx
    [ -x "$nginx" ] || nginx=nginx
    # Detached from the caller's output: a test that waits for its child's
    # output to close must not wait for nginx.
    timeout 600 "$nginx" -p "$dir" -c "$dir/nginx.conf" -e "$dir/error.log" \
        </dev/null >"$dir/nginx.out" 2>&1 &
    ;;
stop)
    if [ -f "$dir/nginx.pid" ]; then
        kill "$(cat "$dir/nginx.pid")" 2>/dev/null || true
    fi
    ;;
*)
    echo "usage: $0 start DIR PORT | stop DIR" >&2
    exit 2
    ;;
esac
