# Sourced by the load benchmarks: writes an nginx configuration that serves the folder
# `$1/www` as static files on 127.0.0.1:$2, with every path of its own under `$1/nginx`,
# and prints the command line that starts it in the foreground.
write_nginx_static_config() {
  local work=$1 port=$2 user_line=""
  mkdir -p "$work/www" "$work/nginx/tmp"
  [ "$(id -u)" -eq 0 ] && user_line="user root;"
  cat >"$work/nginx/nginx.conf" <<CONF
$user_line
worker_processes auto;
daemon off;
pid $work/nginx/nginx.pid;
error_log $work/nginx/error.log warn;
events { worker_connections 8192; }
http {
  access_log off;
  default_type application/json;
  keepalive_requests 100000000;
  client_body_temp_path $work/nginx/tmp/body;
  proxy_temp_path $work/nginx/tmp/proxy;
  fastcgi_temp_path $work/nginx/tmp/fastcgi;
  uwsgi_temp_path $work/nginx/tmp/uwsgi;
  scgi_temp_path $work/nginx/tmp/scgi;
  server {
    listen 127.0.0.1:$port;
    root $work/www;
    location / { }
  }
}
CONF
}
