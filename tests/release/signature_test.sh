#!/usr/bin/env bash
# A signed release program differs from the reproducible one only by its
# signature: signed with a throwaway certificate, then stripped of the signature
# with osslsigncode, it is the unsigned artifact byte for byte. An installer's
# signature covers a digest of its content that does not depend on who signs it:
# the digest in the signed installer is the one any signature of the unsigned
# artifact would carry.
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
for signer in release verifier; do
  openssl req -x509 -newkey rsa:2048 -nodes -subj "/CN=vornalt-test-$signer" -days 1 \
    -keyout "$scratch/$signer.key" -out "$scratch/$signer.pem" 2>/dev/null
done

program=$artifacts/vornalt-bridge.exe
sign() { # SIGNER IN OUT
  osslsigncode sign -certs "$scratch/$1.pem" -key "$scratch/$1.key" -h sha256 -in "$2" -out "$3" \
    >/dev/null || fail "signing $2"
}
sign release "$program" "$scratch/signed.exe"
cmp -s "$program" "$scratch/signed.exe" && fail "signing changed nothing"
osslsigncode remove-signature -in "$scratch/signed.exe" -out "$scratch/unsigned.exe" >/dev/null ||
  fail "removing the signature"
cmp "$program" "$scratch/unsigned.exe" || fail "the signed program without its signature is not the release's"
echo "signed program: the release's bytes once its signature is removed"

content_digest() { # SIGNED_MSI; a throwaway certificate's chain does not verify: no matter
  { osslsigncode verify -in "$1" 2>/dev/null || true; } | sed -n 's/^Current DigitalSignature *: *//p'
}
installer=$(ls "$artifacts"/*.msi)
sign release "$installer" "$scratch/signed.msi"
sign verifier "$installer" "$scratch/verifier.msi"
released=$(content_digest "$scratch/signed.msi")
[[ -n "$released" ]] || fail "no content digest in the signed installer"
[[ "$released" == "$(content_digest "$scratch/verifier.msi")" ]] ||
  fail "the signed installer's content digest is not the unsigned installer's"
echo "signed installer: its content digest is the unsigned installer's"
