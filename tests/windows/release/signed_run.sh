#!/usr/bin/env bash
# Signs a onefile executable with a throwaway certificate, verifies the
# signature, and checks that the signed executable still lists its payload
# and unpacks and runs under Wine:
#   signed_run.sh WORK_DIR LAUNCHER.exe DRIVE... (the drive command prefix)
set -eu
work=$1 launcher=$2
shift 2
rm -rf "$work" && mkdir -p "$work"
openssl req -x509 -newkey rsa:2048 -nodes -keyout "$work/key.pem" -out "$work/cert.pem" \
    -subj "/CN=Zabrik throwaway test certificate" -days 2 2>/dev/null
osslsigncode sign -certs "$work/cert.pem" -key "$work/key.pem" -n "Zabrik onefile test" \
    -in "$launcher" -out "$work/signed.exe" >/dev/null
echo "== verify"
osslsigncode verify -CAfile "$work/cert.pem" -in "$work/signed.exe" | grep -E "Signature verification: ok"
echo "== list"
"$(dirname "$0")/../../../zabrik-onefile" list "$work/signed.exe"
echo "== run"
windows_path="Z:$(echo "$work/signed.exe" | tr / '\\')"
"$@" run "$windows_path" - ZT_BEHAVIOUR=exit:7
