#!/usr/bin/env bash
# What the peer server's TLS offers, as a scanner sees it: mesk alone in a network
# namespace on a bridge (nothing leaves the machine), its REST server (port 45001)
# scanned by testssl.sh from inside that namespace, then checked with openssl s_client:
# which protocols and suites it takes, that it asks clients for a certificate and takes
# a self-signed one, and how long its certificate's serial is. Prints testssl.sh's
# findings above INFO (the full output and its JSON stay in OUT_FOLDER when one is
# given) and the s_client checks, each "ok" or "FAILED".
# Needs root, testssl.sh and openssl (scripts/install-deps.sh --bench) and a built mesk.
#   bench/tls_scan.sh [BUILD_FOLDER] [OUT_FOLDER]      (default: build, none)
set -euo pipefail
cd "$(dirname "$0")/.."
. bench/lone_namespace.sh

build=${1:-build}
out_folder=${2:-}
mesk=$(realpath "$build/host/mesk")
[ "$(id -u)" -eq 0 ] || { echo "tls_scan: needs root (network namespaces)" >&2; exit 2; }
[ -x "$mesk" ] || { echo "tls_scan: no $mesk; build first" >&2; exit 2; }
command -v testssl >/dev/null || command -v testssl.sh >/dev/null || bash scripts/install-deps.sh --bench
testssl=$(command -v testssl || command -v testssl.sh)

tag=$$
subnet="10.237.$((tag % 250 + 1))"
bridge="mesk-tbr-$tag"
name="mesk-tls-$tag"
work=$(mktemp -d /tmp/mesk-tls-XXXXXX)
mesk_pid="" fd=""

cleanup() {
  set +e
  [ -n "$fd" ] && exec {fd}>&-
  [ -n "$mesk_pid" ] && kill "$mesk_pid" 2>/dev/null && wait "$mesk_pid" 2>/dev/null
  lone_namespace_down "$name" "$bridge"
  rm -rf "$work"
}
trap cleanup EXIT
trap 'exit 130' INT TERM

lone_namespace_up "$name" "$bridge" "$subnet"

mkfifo "$work/in"
ip netns exec "$name" env HOME="$work/home" XDG_DATA_HOME="$work/data" XDG_CACHE_HOME="$work/cache" \
  XDG_CONFIG_HOME="$work/config" DISPLAY= WAYLAND_DISPLAY= "$mesk" <"$work/in" >"$work/out" 2>"$work/err" &
mesk_pid=$!
exec {fd}>"$work/in"
for _ in $(seq 600); do
  grep -aq '^event core_started' "$work/out" && break
  sleep 0.1
done
grep -aq '^event core_started' "$work/out" || { echo "tls_scan: mesk did not start" >&2; cat "$work/err" >&2; exit 1; }
target="$subnet.1:45001"
in_ns() { ip netns exec "$name" "$@"; }

echo "== testssl.sh $($testssl --version 2>/dev/null | grep -m1 -o '3\.[0-9.]*' || true) against $target"
# Every check but the slow client simulations; OpenSSL's own binary (the one testssl
# ships is not packaged).
in_ns "$testssl" --quiet --color 0 --warnings batch --openssl "$(command -v openssl)" --sneaky \
  -p -s -f -E -S -P -U -h --jsonfile "$work/testssl.json" "$target" >"$work/testssl.txt" 2>&1 || true
python3 - "$work/testssl.json" <<'EOF'
import json, sys
findings = [f for f in json.load(open(sys.argv[1]))
            if f.get("severity") not in ("OK", "INFO", "DEBUG")]
for f in findings:
    print(f"{f['severity']:8} {f['id']}: {f['finding']}")
print(f"{len(findings)} findings above INFO")
EOF

echo "== openssl s_client against $target"
certificate="$work/data/mesk/Data/vandrel.pem"
check() {  # label expectation(accept|refuse) s_client-arguments...
  local label=$1 want=$2 got
  shift 2
  if in_ns openssl s_client -connect "$target" -brief "$@" </dev/null >"$work/s_client" 2>&1 &&
     grep -q "^Protocol version" "$work/s_client"; then got=accept; else got=refuse; fi
  if [ "$got" = "$want" ]; then echo "ok      $label ($got)"; else echo "FAILED  $label (wanted $want, got $got)"; fi
}
check "TLS 1.3" accept -tls1_3
check "TLS 1.2, ECDHE-RSA-AES256-GCM-SHA384" accept -tls1_2 -cipher ECDHE-RSA-AES256-GCM-SHA384
check "TLS 1.2, ECDHE-RSA-CHACHA20-POLY1305" accept -tls1_2 -cipher ECDHE-RSA-CHACHA20-POLY1305
check "TLS 1.2, CBC (ECDHE-RSA-AES128-SHA256)" refuse -tls1_2 -cipher 'ECDHE-RSA-AES128-SHA256:@SECLEVEL=0'
check "TLS 1.2, RSA key exchange (AES128-GCM-SHA256)" refuse -tls1_2 -cipher 'AES128-GCM-SHA256:@SECLEVEL=0'
check "TLS 1.2, finite-field DHE" refuse -tls1_2 -cipher 'DHE-RSA-AES128-GCM-SHA256:@SECLEVEL=0'
check "TLS 1.1" refuse -tls1_1 -cipher 'ALL:@SECLEVEL=0'
check "TLS 1.3, finite-field groups only" refuse -tls1_3 -groups ffdhe2048
check "a self-signed client certificate" accept -cert "$certificate" -key "$certificate"
in_ns openssl s_client -connect "$target" -tls1_2 -state </dev/null >"$work/s_client" 2>&1 || true
if grep -q "SSL_connect:SSLv3/TLS read server certificate request" "$work/s_client"; then
  echo "ok      the server asks the client for a certificate"
else
  echo "FAILED  the server asks the client for no certificate"
fi
preferred=$(in_ns openssl s_client -connect "$target" -tls1_2 \
  -cipher 'ECDHE-RSA-AES128-GCM-SHA256:ECDHE-RSA-AES256-GCM-SHA384' </dev/null 2>/dev/null |
  sed -n 's/^ *Cipher *: *//p' | head -1)
[ "$preferred" = ECDHE-RSA-AES256-GCM-SHA384 ] && echo "ok      the server's order ($preferred)" ||
  echo "FAILED  the client's order ($preferred)"
serial=$(openssl x509 -in "$certificate" -noout -serial | cut -d= -f2)
[ "${#serial}" -ge 16 ] && echo "ok      certificate serial of $((${#serial} / 2)) bytes" ||
  echo "FAILED  certificate serial $serial"

if [ -n "$out_folder" ]; then
  mkdir -p "$out_folder"
  cp "$work/testssl.txt" "$work/testssl.json" "$out_folder/"
fi
