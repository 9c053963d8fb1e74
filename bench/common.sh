# What the benchmark scripts share; sourced by them, never run on its own.
#   require_tools TOOL...          stops with a message when a tool is missing
#   require_binary PATH            stops when PATH is no executable
#   make_workspace NAME            makes $tmp (removed at exit, with every pid in $pids killed)
#   free_port                      prints a free TCP port on 127.0.0.1
#   wait_for PORT                  waits until a server answers on PORT (up to a minute)
#   write_nginx_conf DIR PORT SITE ACCESS_LOG [DIRECTIVE...]
#                                  writes DIR/nginx.conf: one worker serving SITE on
#                                  127.0.0.1:PORT with sendfile, keep-alive without a
#                                  request limit, ACCESS_LOG as the access_log value and the
#                                  extra top-level DIRECTIVEs (e.g. "master_process off;");
#                                  4096 worker_connections, or $worker_connections when set
#                                  (worker_connections=768 write_nginx_conf ...)
#   write_h2o_conf DIR PORT SITE [DIRECTIVE...]
#                                  writes DIR/h2o.conf: one thread serving SITE on
#                                  127.0.0.1:PORT, no access log, as the user it is started as,
#                                  and the extra top-level DIRECTIVEs (e.g. "max-connections: 1024")
#   write_lighttpd_conf DIR PORT SITE [DIRECTIVE...]
#                                  writes DIR/lighttpd.conf: SITE on 127.0.0.1:PORT, keep-alive
#                                  without a request limit, as the user it is started as, then
#                                  the extra DIRECTIVEs (":=" replaces a value set above, e.g.
#                                  "server.max-fds := 1024")
#   (each keeps its user, so that callgrind_control can reach it and it may read DIR)

require_tools() {
  for tool in "$@"; do
    command -v "$tool" >/dev/null || { echo "missing: $tool (scripts/install-deps.sh installs it)" >&2; exit 1; }
  done
}

require_binary() {
  [ -x "$1" ] || { echo "no server binary at $1 (build it first)" >&2; exit 1; }
}

make_workspace() {
  tmp=$(mktemp -d "${TMPDIR:-/tmp}/$1-XXXXXX")
  pids=()
  trap 'for pid in "${pids[@]}"; do kill "$pid" 2>/dev/null || true; done; wait 2>/dev/null || true; rm -rf "$tmp"' EXIT
  chmod 755 "$tmp"
}

free_port() { python3 -c 'import socket; s=socket.socket(); s.bind(("127.0.0.1",0)); print(s.getsockname()[1])'; }

wait_for() {
  for _ in $(seq 600); do curl -s -o /dev/null "http://127.0.0.1:$1/" && return; sleep 0.1; done
  echo "server on port $1 did not start" >&2
  exit 1
}

write_nginx_conf() {
  local dir=$1 port=$2 site=$3 access_log=$4 user=""
  shift 4
  mkdir -p "$dir"
  [ "$(id -u)" -eq 0 ] && user="user nobody nogroup;"
  cat > "$dir/nginx.conf" <<CONF
$user
$*
worker_processes 1;
daemon off;
pid $dir/nginx.pid;
error_log $dir/error.log;
events { worker_connections ${worker_connections:-4096}; }
http {
  include /etc/nginx/mime.types;
  default_type application/octet-stream;
  sendfile on;
  tcp_nopush on;
  keepalive_requests 1000000;
  access_log $access_log;
  client_body_temp_path $dir/body;
  proxy_temp_path $dir/proxy;
  fastcgi_temp_path $dir/fastcgi;
  uwsgi_temp_path $dir/uwsgi;
  scgi_temp_path $dir/scgi;
  server {
    listen 127.0.0.1:$port;
    root $site;
  }
}
CONF
}

write_h2o_conf() {
  local dir=$1 port=$2 site=$3
  shift 3
  mkdir -p "$dir"
  cat >"$dir/h2o.conf" <<CONF
user: $(id -un)
num-threads: 1
listen:
  host: 127.0.0.1
  port: $port
hosts:
  default:
    paths:
      /:
        file.dir: $site
CONF
  for directive in "$@"; do echo "$directive" >>"$dir/h2o.conf"; done
}

write_lighttpd_conf() {
  local dir=$1 port=$2 site=$3
  shift 3
  mkdir -p "$dir"
  cat >"$dir/lighttpd.conf" <<CONF
server.document-root = "$site"
server.bind = "127.0.0.1"
server.port = $port
server.max-keep-alive-requests = 1000000
server.max-connections = 4096
server.max-fds = 8192
mimetype.assign = (".html" => "text/html", ".bin" => "application/octet-stream")
CONF
  for directive in "$@"; do echo "$directive" >>"$dir/lighttpd.conf"; done
}
