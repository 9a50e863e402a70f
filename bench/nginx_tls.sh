# Sourced by the benchmarks that set nginx beside mesk: one worker serving ROOT over TLS
# with mesk's own certificate, its files under WORK.
#   nginx_tls_conf WORK LISTEN MESK_DATA_FOLDER ROOT  > WORK/nginx.conf
nginx_tls_conf() {
  local work="$1" listen="$2" data="$3" root="$4"
  cat <<CONF
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log warn;
user root;
events { worker_connections 64; }
http {
  access_log off;
  client_body_temp_path $work/nginx-tmp;
  proxy_temp_path $work/nginx-tmp;
  fastcgi_temp_path $work/nginx-tmp;
  uwsgi_temp_path $work/nginx-tmp;
  scgi_temp_path $work/nginx-tmp;
  server {
    listen $listen ssl;
    ssl_certificate $data/cert.pem;
    ssl_certificate_key $data/key.pem;
    root $root;
  }
}
CONF
}
