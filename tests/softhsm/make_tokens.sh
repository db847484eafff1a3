#!/usr/bin/env bash
# Builds SoftHSM2 tokens that look like an eID card to the bridge, one per key type,
# each behind its own SOFTHSM2_CONF, plus a configuration whose only slot holds an
# uninitialised token. Every value written to a token is also left as a file, so the
# tests can compare the bridge's answers byte for byte.
#
# Usage: make_tokens.sh OUTPUT_DIR
#
# OUTPUT_DIR/
#   pki/                      Root and CA keys and certificates (shared by the tokens)
#   ec256/ ec384/ rsa2048/    one card each:
#     softhsm2.conf tokens/   the SoftHSM configuration and its token store
#     cert/Authentication.der cert/CA.der cert/Root.der   the certificates on the token
#     data/<label>            the value of each data object on the token
#     slots.txt               pkcs11-tool -L as SoftHSM answers it
#   uninitialised/            softhsm2.conf, tokens/ (empty), slots.txt
set -euo pipefail

if (($# != 1)); then
    echo "usage: $0 OUTPUT_DIR" >&2
    exit 2
fi
out=$1

USER_PIN=1234
SO_PIN=87654321
DATA_LABELS=(DATA_FILE SIGN_DATA_FILE CERT_RN_FILE PHOTO_FILE Photo)

find_module() {
    local candidate
    for candidate in /usr/lib/softhsm/libsofthsm2.so /usr/lib/*/softhsm/libsofthsm2.so \
        /usr/lib64/softhsm/libsofthsm2.so /usr/local/lib/softhsm/libsofthsm2.so; do
        [[ -e $candidate ]] && { echo "$candidate"; return; }
    done
    echo "libsofthsm2.so not found: install the softhsm2 package" >&2
    exit 1
}

for tool in softhsm2-util pkcs11-tool openssl; do
    command -v "$tool" >/dev/null || { echo "$tool not found: install softhsm2, opensc and openssl" >&2; exit 1; }
done
module=$(find_module)

# Runs a command quietly, showing its output only when it fails.
quiet() {
    local log
    if ! log=$("$@" 2>&1); then
        echo "failed: $*" >&2
        echo "$log" >&2
        exit 1
    fi
}

# write_conf DIR: a SoftHSM configuration whose token store is DIR/tokens.
write_conf() {
    mkdir -p "$1/tokens"
    cat >"$1/softhsm2.conf" <<EOF
directories.tokendir = $1/tokens
objectstore.backend = file
log.level = ERROR
slots.removable = false
EOF
}

# new_key KIND FILE: a private key (PEM) of the token's kind.
new_key() {
    case $1 in
        ec256) quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-256 -out "$2" ;;
        ec384) quiet openssl genpkey -algorithm EC -pkeyopt ec_paramgen_curve:P-384 -out "$2" ;;
        rsa2048) quiet openssl genpkey -algorithm RSA -pkeyopt rsa_keygen_bits:2048 -out "$2" ;;
    esac
}

# issue KEY SUBJECT EXTENSIONS OUT_DER: a certificate for KEY signed by the CA.
issue() {
    local csr=$pki/request.csr ext=$pki/extensions.cnf
    printf '%s\n' "$3" >"$ext"
    quiet openssl req -new -key "$1" -subj "$2" -out "$csr"
    quiet openssl x509 -req -in "$csr" -CA "$pki/CA.pem" -CAkey "$pki/ca.key" -set_serial "0x$(openssl rand -hex 8)" \
        -days 30 -sha256 -extfile "$ext" -outform DER -out "$4"
    rm -f "$csr" "$ext"
}

make_pki() {
    pki=$out/pki
    mkdir -p "$pki"
    new_key ec384 "$pki/root.key"
    quiet openssl req -x509 -new -key "$pki/root.key" -subj "/C=BE/CN=Vornalt Test Root" -days 30 -sha384 \
        -addext "basicConstraints=critical,CA:TRUE" -addext "keyUsage=critical,keyCertSign,cRLSign" \
        -out "$pki/Root.pem"
    quiet openssl x509 -in "$pki/Root.pem" -outform DER -out "$pki/Root.der"
    new_key ec384 "$pki/ca.key"
    quiet openssl req -new -key "$pki/ca.key" -subj "/C=BE/CN=Vornalt Test Citizen CA" -out "$pki/ca.csr"
    printf '%s\n' "basicConstraints=critical,CA:TRUE,pathlen:0" "keyUsage=critical,keyCertSign,cRLSign" \
        >"$pki/ca.cnf"
    quiet openssl x509 -req -in "$pki/ca.csr" -CA "$pki/Root.pem" -CAkey "$pki/root.key" -set_serial 2 -days 30 \
        -sha384 -extfile "$pki/ca.cnf" -outform DER -out "$pki/CA.der"
    quiet openssl x509 -inform DER -in "$pki/CA.der" -out "$pki/CA.pem"
    rm -f "$pki/ca.csr" "$pki/ca.cnf"
}

# p11 DIR ARGS...: pkcs11-tool on the token of DIR, logged in.
p11() {
    local dir=$1
    shift
    SOFTHSM2_CONF=$dir/softhsm2.conf quiet pkcs11-tool --module "$module" --login --pin "$USER_PIN" "$@"
}

# Data objects of distinct sizes, binary, with zero bytes, so truncation or text
# handling of a value shows; the two photo objects differ so the choice between them shows.
make_data() {
    local data=$1/data
    mkdir -p "$data"
    openssl rand 1130 >"$data/DATA_FILE"
    printf '\x00\x01' >>"$data/DATA_FILE"
    openssl rand 96 >"$data/SIGN_DATA_FILE"
    new_key ec256 "$1/rn.key"
    issue "$1/rn.key" "/C=BE/CN=Vornalt Test National Register" "keyUsage=critical,digitalSignature" \
        "$data/CERT_RN_FILE"
    openssl rand 3064 >"$data/PHOTO_FILE"
    printf '\x00' >>"$data/PHOTO_FILE"
    openssl rand 70 >"$data/Photo"
}

make_token() {
    local kind=$1 dir=$out/$1
    write_conf "$dir"
    SOFTHSM2_CONF=$dir/softhsm2.conf quiet softhsm2-util --init-token --free --label "vornalt-$kind" \
        --so-pin "$SO_PIN" --pin "$USER_PIN"

    mkdir -p "$dir/cert"
    new_key "$kind" "$dir/authentication.key"
    quiet openssl pkcs8 -topk8 -nocrypt -in "$dir/authentication.key" -outform DER -out "$dir/authentication.p8"
    issue "$dir/authentication.key" "/C=BE/SN=Citizen/GN=Test/CN=Test Citizen (Authentication)" \
        "keyUsage=critical,digitalSignature" "$dir/cert/Authentication.der"
    cp "$pki/CA.der" "$pki/Root.der" "$dir/cert/"

    p11 "$dir" --write-object "$dir/authentication.p8" --type privkey --label Authentication --id 02 --usage-sign
    local label
    for label in Authentication CA Root; do
        p11 "$dir" --write-object "$dir/cert/$label.der" --type cert --label "$label"
    done
    make_data "$dir"
    for label in "${DATA_LABELS[@]}"; do
        p11 "$dir" --write-object "$dir/data/$label" --type data --label "$label"
    done
    SOFTHSM2_CONF=$dir/softhsm2.conf pkcs11-tool --module "$module" -L >"$dir/slots.txt"
}

# Leftovers of an earlier run would add tokens to the stores, so start clean.
# module.txt goes first and comes back last: it marks a complete set.
rm -rf "$out/module.txt" "$out/pki" "$out/ec256" "$out/ec384" "$out/rsa2048" "$out/uninitialised"
mkdir -p "$out"
out=$(cd "$out" && pwd)
make_pki
for kind in ec256 ec384 rsa2048; do
    make_token "$kind"
done
write_conf "$out/uninitialised"
SOFTHSM2_CONF=$out/uninitialised/softhsm2.conf pkcs11-tool --module "$module" -L >"$out/uninitialised/slots.txt"
echo "$module" >"$out/module.txt"
