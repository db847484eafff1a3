#!/usr/bin/env bash
# A signed release program differs from the reproducible one only by its
# signature: signed with a throwaway certificate, then stripped of the signature
# with osslsigncode, it is the unsigned artifact byte for byte.
# usage: signature_test.sh ARTIFACTS_DIR SCRATCH_DIR
set -euo pipefail
artifacts=$1
scratch=$2

fail() {
  echo "FAIL: $1" >&2
  exit 1
}

command -v osslsigncode >/dev/null || { echo "osslsigncode not installed: skipped"; exit 77; }
rm -rf "$scratch"
mkdir -p "$scratch"
openssl req -x509 -newkey rsa:2048 -nodes -subj /CN=vornalt-test-signer -days 1 \
  -keyout "$scratch/key.pem" -out "$scratch/cert.pem" 2>/dev/null

program=$artifacts/vornalt-bridge.exe
osslsigncode sign -certs "$scratch/cert.pem" -key "$scratch/key.pem" -h sha256 \
  -in "$program" -out "$scratch/signed.exe" >/dev/null || fail "signing"
cmp -s "$program" "$scratch/signed.exe" && fail "signing changed nothing"
osslsigncode remove-signature -in "$scratch/signed.exe" -out "$scratch/unsigned.exe" >/dev/null ||
  fail "removing the signature"
cmp "$program" "$scratch/unsigned.exe" || fail "the signed program without its signature is not the release's"
echo "signed program: the release's bytes once its signature is removed"
