#!/usr/bin/env bash
# Prints the nginx configuration (http level: upstreams, maps and the server) for N `tw run`
# processes on the local ports FIRST_PORT .. FIRST_PORT+N-1, nginx listening on LISTEN.
#
#   deploy/nginx/tidewell-conf.sh N FIRST_PORT LISTEN [MAX_BODY]
#
# LISTEN is what nginx's `listen` takes (127.0.0.1:8080); MAX_BODY the largest request body in
# bytes: the server's upload limit (tw run --upload-max-bytes, 64M by default) plus 64 KiB of
# multipart framing, which the server allows on top of the file.
#
# Each process K (1..N) runs as
#   tw run APP --host 127.0.0.1 --port FIRST_PORT+K-1 --route-id K --forwarded-allow-ips 127.0.0.1
# and sets the cookie tw_route=K on its answers. Sessions live in the process that owns the
# websocket, so a browser's websocket, its file URLs (/tw-file/...) and its uploads (/upload)
# must all reach that process (the upstreams' state is shared by nginx's workers: zone):
# - with the cookie: the process it names (when that process is gone, the next one, whose answer
#   then moves the cookie);
# - without it: pages (the first visit) round robin, and the answer sets the cookie; session
#   requests without the cookie (a browser that refuses cookies) by client address.
set -euo pipefail

if (($# < 3 || $# > 4)); then
  echo "usage: $0 N FIRST_PORT LISTEN [MAX_BODY]" >&2
  exit 2
fi
n=$1 first=$2 listen=$3 max_body=${4:-$((64 * 1024 * 1024 + 64 * 1024))}
if ! [[ $n =~ ^[1-9][0-9]*$ && $first =~ ^[1-9][0-9]*$ && $max_body =~ ^[1-9][0-9]*$ ]] \
    || ((first + n - 1 > 65535)); then
  echo "$0: N, FIRST_PORT and MAX_BODY must be positive whole numbers, the ports at most 65535" >&2
  exit 2
fi

backend() { echo "127.0.0.1:$((first + $1 - 1))"; }

cat <<CONF
# tidewell: $n \`tw run\` processes behind nginx (made by deploy/nginx/tidewell-conf.sh).

# the websocket upgrade: Connection "upgrade" only for a request that asks for it
map \$http_upgrade \$tw_connection {
    default upgrade;
    ''      close;
}

CONF

for ((k = 1; k <= n; k++)); do
  echo "# process $k first; the others take its browsers over when it is gone"
  echo "upstream tw_$k {"
  echo "    zone tw_$k 64k;"
  echo "    server $(backend "$k") max_fails=1 fail_timeout=10s;"
  for ((j = 1; j <= n; j++)); do
    ((j == k)) || echo "    server $(backend "$j") backup;"
  done
  echo "}"
done

echo
echo "# a first visit (no cookie yet): round robin; the answer sets the cookie"
echo "upstream tw_any {"
echo "    zone tw_any 64k;"
for ((k = 1; k <= n; k++)); do echo "    server $(backend "$k") max_fails=1 fail_timeout=10s;"; done
echo "}"
echo
echo "# session requests of a browser that refuses cookies: by client address"
echo "upstream tw_addr {"
echo "    zone tw_addr 64k;"
echo "    hash \$binary_remote_addr consistent;"
for ((k = 1; k <= n; k++)); do echo "    server $(backend "$k") max_fails=1 fail_timeout=10s;"; done
echo "}"
echo
for kind in page session; do
  echo "map \$cookie_tw_route \$tw_$kind {"
  for ((k = 1; k <= n; k++)); do echo "    \"$k\" tw_$k;"; done
  if [[ $kind == page ]]; then echo "    default tw_any;"; else echo "    default tw_addr;"; fi
  echo "}"
done

# The headers every location sends (nginx inherits proxy_set_header only into a level that sets
# none of its own, so each location lists them). The processes trust them only from 127.0.0.1.
forward='        proxy_http_version 1.1;
        proxy_set_header Host $http_host;
        proxy_set_header X-Forwarded-Host $http_host;
        proxy_set_header X-Forwarded-Proto $scheme;
        proxy_set_header X-Forwarded-For $proxy_add_x_forwarded_for;'

cat <<CONF

server {
    listen $listen;
    # the server's upload limit plus the multipart framing around the file
    client_max_body_size $max_body;

    # one websocket per tab, open for as long as the tab is: long read and send timeouts
    # (the server pings every 20 s)
    location = /ws {
        proxy_pass http://\$tw_session;
$forward
        proxy_set_header Upgrade \$http_upgrade;
        proxy_set_header Connection \$tw_connection;
        proxy_read_timeout 1h;
        proxy_send_timeout 1h;
        proxy_buffering off;
    }

    # files registered by a session (convertPath2Url): only its process knows the key
    location /tw-file/ {
        proxy_pass http://\$tw_session;
$forward
    }

    # uploads go to the session's process as they arrive (the server enforces the limits)
    location = /upload {
        proxy_pass http://\$tw_session;
$forward
        proxy_request_buffering off;
    }

    # the page and the front end's files: any process serves them
    location / {
        proxy_pass http://\$tw_page;
$forward
    }
}
CONF
