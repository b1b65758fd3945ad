#!/usr/bin/env bash
# A quick try of several processes on one machine: N `tw run APP` processes on local ports behind
# nginx listening on 127.0.0.1:PORT, in the foreground until SIGTERM or Ctrl-C, which stop
# everything it started.
#
#   deploy/run-cluster.sh APP N PORT [tw run options...]
#
# The processes listen on 127.0.0.1:PORT+1 .. PORT+N (TW_FIRST_PORT=P moves them to P ..
# P+N-1), each with --route-id K and --forwarded-allow-ips 127.0.0.1, plus the options given
# (--upload-max-bytes also sets nginx's body limit). Debian's nginx is installed when it is
# missing (as root, or with sudo). The configuration comes from deploy/nginx/tidewell-conf.sh.
set -euo pipefail

here=$(cd "$(dirname "${BASH_SOURCE[0]}")" && pwd)
root=$(dirname "$here")

die() { echo "run-cluster: $*" >&2; exit 2; }

(($# >= 3)) || die "usage: $0 APP N PORT [tw run options...]"
app=$1 n=$2 port=$3
shift 3
[[ -f $app ]] || die "no such app file: $app"
[[ $n =~ ^[1-9][0-9]*$ ]] && ((n <= 64)) || die "N must be a whole number from 1 to 64: $n"
[[ $port =~ ^[1-9][0-9]*$ ]] && ((port <= 65535)) || die "not a port number: $port"
first=${TW_FIRST_PORT:-$((port + 1))}
[[ $first =~ ^[1-9][0-9]*$ ]] && ((first + n - 1 <= 65535)) || die "not a first port for $n processes: $first"
((port < first || port >= first + n)) || die "nginx's port $port is among the processes' ports"

tw=${TW:-$root/.venv/bin/tw}
if [[ ! -x $tw ]]; then
  tw=$(command -v tw) || die "tw is not installed (make setup makes $root/.venv/bin/tw)"
fi

# The size limit of one uploaded file, as tw run reads --upload-max-bytes (default 64M).
upload_max=$((64 * 1024 * 1024))
size_bytes() {
  [[ $1 =~ ^[[:space:]]*([0-9]+)[[:space:]]*([kKmMgG]?)(i?[bB])?[[:space:]]*$ ]] || return 1
  local unit=${BASH_REMATCH[2],,}
  case $unit in
    k) echo $((BASH_REMATCH[1] * 1024)) ;;
    m) echo $((BASH_REMATCH[1] * 1024 * 1024)) ;;
    g) echo $((BASH_REMATCH[1] * 1024 * 1024 * 1024)) ;;
    *) echo $((10#${BASH_REMATCH[1]})) ;;
  esac
}
args=("$@")
for ((i = 0; i < ${#args[@]}; i++)); do
  case ${args[i]} in
    --upload-max-bytes) upload_max=$(size_bytes "${args[i + 1]:-}") || die "not a size: ${args[i + 1]:-}" ;;
    --upload-max-bytes=*) upload_max=$(size_bytes "${args[i]#*=}") || die "not a size: ${args[i]#*=}" ;;
  esac
done

nginx=$(command -v nginx || true)
[[ -n $nginx ]] || { [[ -x /usr/sbin/nginx ]] && nginx=/usr/sbin/nginx; }
if [[ -z $nginx ]]; then
  echo "run-cluster: installing Debian's nginx"
  sudo=""
  [[ $(id -u) -eq 0 ]] || sudo=sudo
  $sudo apt-get update -qq
  DEBIAN_FRONTEND=noninteractive $sudo apt-get install -y -qq --no-install-recommends nginx
  nginx=/usr/sbin/nginx
fi

run=$(mktemp -d "${TMPDIR:-/tmp}/tw-cluster.XXXXXX")
pids=()
nginx_pid=""

stop_all() {
  trap - TERM INT EXIT
  [[ -n $nginx_pid ]] && kill -TERM "$nginx_pid" 2>/dev/null
  for pid in "${pids[@]}"; do kill -TERM "$pid" 2>/dev/null || true; done
  # the processes send their websockets "going away" and stop; nginx stops at once
  [[ -n $nginx_pid ]] && wait "$nginx_pid" 2>/dev/null
  for pid in "${pids[@]}"; do wait "$pid" 2>/dev/null || true; done
  rm -rf "$run"
}
trap 'stop_all; exit 0' TERM
trap 'stop_all; exit 130' INT
trap stop_all EXIT

listening() { (exec 3<>"/dev/tcp/127.0.0.1/$1") 2>/dev/null; }

for ((k = 1; k <= n; k++)); do
  p=$((first + k - 1))
  listening "$p" && die "port $p is in use (TW_FIRST_PORT=P chooses other ports)"
  "$tw" run "$app" --host 127.0.0.1 --port "$p" --route-id "$k" --forwarded-allow-ips 127.0.0.1 "$@" &
  pids+=($!)
done
for ((k = 1; k <= n; k++)); do
  p=$((first + k - 1))
  for ((tries = 0; ; tries++)); do
    listening "$p" && break
    kill -0 "${pids[k - 1]}" 2>/dev/null || die "process $k (tw run on port $p) exited"
    ((tries < 1200)) || die "process $k did not listen on port $p within 60 s"
    sleep 0.05
  done
done

mkdir -p "$run/tmp"
user=""
if [[ $(id -u) -eq 0 ]]; then
  # nginx's workers leave root for www-data; they write request bodies into tmp/
  user="user www-data;"
  chmod 755 "$run"
  chown www-data "$run/tmp"
fi
"$here/nginx/tidewell-conf.sh" "$n" "$first" "127.0.0.1:$port" $((upload_max + 64 * 1024)) > "$run/tidewell.conf"
cat > "$run/nginx.conf" <<CONF
$user
worker_processes 2;
worker_rlimit_nofile 16384;
pid $run/nginx.pid;
error_log stderr warn;
events { worker_connections 8192; }
http {
    access_log off;
    client_body_temp_path $run/tmp/body;
    proxy_temp_path $run/tmp/proxy;
    fastcgi_temp_path $run/tmp/fastcgi;
    uwsgi_temp_path $run/tmp/uwsgi;
    scgi_temp_path $run/tmp/scgi;
    include $run/tidewell.conf;
}
CONF
"$nginx" -q -t -e stderr -p "$run" -c "$run/nginx.conf" || die "nginx refused the configuration ($run/nginx.conf)"
"$nginx" -e stderr -p "$run" -c "$run/nginx.conf" -g "daemon off;" &
nginx_pid=$!
for ((tries = 0; ; tries++)); do
  listening "$port" && break
  kill -0 "$nginx_pid" 2>/dev/null || die "nginx exited (is port $port in use?)"
  ((tries < 200)) || die "nginx did not listen on port $port within 10 s"
  sleep 0.05
done
echo "run-cluster: $n processes (ports $first-$((first + n - 1)), pids ${pids[*]}) behind nginx at http://127.0.0.1:$port"

# In the foreground while nginx runs; a process that stops leaves the others serving.
while kill -0 "$nginx_pid" 2>/dev/null; do
  wait "$nginx_pid" || true
done
echo "run-cluster: nginx stopped" >&2
exit 1
