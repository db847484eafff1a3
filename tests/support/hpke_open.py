#!/usr/bin/env python3
"""Open an HPKE seal made by the bridge, with an independent implementation.

Usage:
    hpke_open.py RECIPIENT_PRIVATE_KEY_HEX INFO_HEX ENC_HEX CIPHERTEXT_HEX

Suite: RFC 9180 mode_base, DHKEM(X25519, HKDF-SHA256), HKDF-SHA256,
ChaCha20-Poly1305, empty AAD, one message (sequence 0).

Arguments are lowercase or upper-case hexadecimal; INFO_HEX may be the empty
string. RECIPIENT_PRIVATE_KEY_HEX is the 32-byte raw X25519 private key, ENC_HEX
the 32-byte encapsulated key, CIPHERTEXT_HEX the ciphertext with its 16-byte tag.

Output and exit status:
    0  opened; the plaintext is printed as lowercase hex on one line (an empty
       line for an empty plaintext)
    1  the seal does not open with this key and info
    2  bad arguments, or the Python `cryptography` package (48 or later, with
       cryptography.hazmat.primitives.hpke) is missing
"""

import sys


def main(argv):
    if len(argv) != 5:
        print("usage: hpke_open.py RECIPIENT_PRIVATE_KEY_HEX INFO_HEX ENC_HEX CIPHERTEXT_HEX",
              file=sys.stderr)
        return 2
    try:
        from cryptography.exceptions import InvalidTag
        from cryptography.hazmat.primitives import hpke
        from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    except ImportError as error:
        print(f"hpke_open: {error}", file=sys.stderr)
        return 2
    try:
        private_key, info, enc, ciphertext = (bytes.fromhex(arg) for arg in argv[1:])
        recipient = X25519PrivateKey.from_private_bytes(private_key)
    except ValueError as error:
        print(f"hpke_open: {error}", file=sys.stderr)
        return 2
    if len(enc) != 32:
        print("hpke_open: enc must be 32 bytes", file=sys.stderr)
        return 2

    suite = hpke.Suite(hpke.KEM.X25519, hpke.KDF.HKDF_SHA256, hpke.AEAD.CHACHA20_POLY1305)
    try:
        # This API takes the encapsulated key and the ciphertext as one string.
        plaintext = suite.decrypt(enc + ciphertext, recipient, info=info)
    except (InvalidTag, ValueError) as error:
        print(f"hpke_open: does not open: {error!r}", file=sys.stderr)
        return 1
    print(plaintext.hex())
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
