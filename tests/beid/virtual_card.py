#!/usr/bin/env python3
"""A virtual Belgian eID card for the vpcd reader driver of pcscd.

It writes the card's files and certificates into FOLDER, then serves the card to vpcd
(through Debian's python3-virtualsmartcard, the vicc side of vpcd) until it is stopped.
Everything on the card comes from a small test PKI generated here, deterministically
from --seed: the same seed gives the same keys, certificates and files.

The card answers the commands the eID middleware sends: applet selection by AID, file
selection by id and by path, READ BINARY (offsets, 6Cxx for a shorter remainder, 6B00
past the end), GET CARD DATA, VERIFY with a PIN tries counter, MANAGE SECURITY
ENVIRONMENT and PERFORM SECURITY OPERATION (compute digital signature) for the
Authentication and Signature keys, LOG OFF and GET RESPONSE. Generation "rsa" is the
older applet 1.7 with RSA-2048 keys, "ec" the applet 1.8 with P-384 keys.

FOLDER receives, besides each file under its name (see FILES), card.json: the PIN, the
generation, the ATR, the serial number, the card data and which file is where; and
pin-tries-left, the PIN tries counter, rewritten whenever it changes.
"""
import argparse
import datetime
import hashlib
import json
import logging
import os
import signal
import sys

sys.path.append("/usr/lib/python3/site-packages/virtualsmartcard")

# The file system. Names are the files written into FOLDER; paths are the card's.
FILES = {
    "odf": "3F00DF005031",
    "tokeninfo": "3F00DF005032",
    "aodf": "3F00DF005034",
    "prkdf": "3F00DF005035",
    "cdf": "3F00DF005037",
    "authentication.der": "3F00DF005038",
    "signature.der": "3F00DF005039",
    "ca.der": "3F00DF00503A",
    "root.der": "3F00DF00503B",
    "rrn.der": "3F00DF00503C",
    "identity": "3F00DF014031",
    "identity-signature": "3F00DF014032",
    "address": "3F00DF014033",
    "address-signature": "3F00DF014034",
    "photo.jpg": "3F00DF014035",
    "basic-key": "3F00DF014040",  # applet 1.8 only
}
DEDICATED_FILES = ("3F00", "DF00", "DF01")
APPLET_AID = bytes.fromhex("A000000030290570" "00AD13100101FF")
PKCS15_AID = bytes.fromhex("A000000177504B43532D3135")
ATR = bytes.fromhex("3B9813400AA503010101AD1311")
APPLET_VERSION = {"rsa": 0x17, "ec": 0x18}
PIN_TRIES = 3
AUTHENTICATION_KEY_REFERENCE = 0x82
SIGNATURE_KEY_REFERENCE = 0x83

SW_OK = 0x9000
SW_WRONG_LENGTH = 0x6700
SW_SECURITY_NOT_SATISFIED = 0x6982
SW_PIN_BLOCKED = 0x6983
SW_CONDITIONS_NOT_SATISFIED = 0x6985
SW_WRONG_DATA = 0x6A80
SW_NOT_FOUND = 0x6A82
SW_WRONG_P1P2 = 0x6A86
SW_PAST_END = 0x6B00
SW_INS_NOT_SUPPORTED = 0x6D00
SW_CLA_NOT_SUPPORTED = 0x6E00

# DigestInfo prefixes of RFC 8017 for the hashes the applet pads itself.
DIGEST_INFO = {
    "md5": bytes.fromhex("3020300c06082a864886f70d020505000410"),
    "sha1": bytes.fromhex("3021300906052b0e03021a05000414"),
    "sha256": bytes.fromhex("3031300d060960864801650304020105000420"),
}
# Algorithm references of MANAGE SECURITY ENVIRONMENT, per applet.
RSA_ALGORITHMS = {0x01: None, 0x02: "sha1", 0x04: "md5", 0x08: "sha256"}
EC_ALGORITHMS = {0x01: 32, 0x02: 48, 0x04: 64, 0x08: 32, 0x10: 48, 0x20: 64, 0x40: None}


class SeededRandom:
    """A byte stream from SHA-256 in counter mode: the same seed and label give the
    same bytes, so the test PKI comes out the same each time."""

    def __init__(self, seed, label):
        self.key = hashlib.sha256(f"{seed}\0{label}".encode()).digest()
        self.counter = 0
        self.pending = b""

    def __call__(self, count):
        while len(self.pending) < count:
            self.pending += hashlib.sha256(self.key + self.counter.to_bytes(8, "big")).digest()
            self.counter += 1
        out, self.pending = self.pending[:count], self.pending[count:]
        return out


# ---- DER, as little as the card's files need ----

def der(tag, content):
    length = len(content)
    if length < 0x80:
        encoded = bytes([length])
    else:
        size = (length.bit_length() + 7) // 8
        encoded = bytes([0x80 | size]) + length.to_bytes(size, "big")
    return bytes([tag]) + encoded + content


def der_seq(*items):
    return der(0x30, b"".join(items))


def der_int(value):
    return der(0x02, value.to_bytes(max(1, (value.bit_length() + 8) // 8), "big"))


def der_path(path):
    return der_seq(der(0x04, bytes.fromhex(path)))


# ---- the test PKI ----

def generate_keys(seed, generation):
    from Cryptodome.PublicKey import ECC, RSA
    from cryptography.hazmat.primitives.serialization import load_der_private_key

    def rsa(label):
        key = RSA.generate(2048, randfunc=SeededRandom(seed, label))
        return load_der_private_key(key.export_key("DER", pkcs=8), None)

    def ec(label):
        key = ECC.generate(curve="P-384", randfunc=SeededRandom(seed, label))
        return load_der_private_key(key.export_key(format="DER"), None)

    card_key = rsa if generation == "rsa" else ec
    keys = {"root": rsa("root"), "ca": rsa("ca"), "rrn": rsa("rrn"),
            "authentication": card_key("authentication"), "signature": card_key("signature")}
    if generation == "ec":
        keys["basic"] = ec("basic")
    return keys


def build_certificates(seed, keys, holder):
    from cryptography import x509
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.x509.oid import NameOID

    def name(**parts):
        oids = {"C": NameOID.COUNTRY_NAME, "O": NameOID.ORGANIZATION_NAME,
                "CN": NameOID.COMMON_NAME, "SN": NameOID.SURNAME, "GN": NameOID.GIVEN_NAME,
                "serialNumber": NameOID.SERIAL_NUMBER}
        return x509.Name([x509.NameAttribute(oids[key], value) for key, value in parts.items()])

    def serial(label):
        return int.from_bytes(SeededRandom(seed, "serial " + label)(16), "big") >> 1

    def issue(label, subject, issuer, issuer_key, public_key, ca, usage):
        builder = (x509.CertificateBuilder()
                   .subject_name(subject).issuer_name(issuer).public_key(public_key)
                   .serial_number(serial(label))
                   .not_valid_before(datetime.datetime(2024, 1, 1))
                   .not_valid_after(datetime.datetime(2034, 1, 1))
                   .add_extension(x509.BasicConstraints(ca=ca, path_length=None), critical=True)
                   .add_extension(x509.KeyUsage(content_commitment=usage == "nonrep",
                                                digital_signature=usage == "sign",
                                                key_cert_sign=ca, crl_sign=ca,
                                                key_encipherment=False, data_encipherment=False,
                                                key_agreement=False, encipher_only=False,
                                                decipher_only=False), critical=True))
        certificate = builder.sign(issuer_key, hashes.SHA256())
        return certificate.public_bytes(serialization.Encoding.DER)

    root_name = name(C="BE", CN="Vornalt Test Root CA")
    ca_name = name(C="BE", CN="Vornalt Test Citizen CA")
    given, surname, number = holder
    certificates = {
        "root.der": issue("root", root_name, root_name, keys["root"],
                          keys["root"].public_key(), True, None),
        "ca.der": issue("ca", ca_name, root_name, keys["root"], keys["ca"].public_key(), True,
                        None),
        "rrn.der": issue("rrn", name(C="BE", O="Vornalt Test Register", CN="RRN"), root_name,
                         keys["root"], keys["rrn"].public_key(), False, "sign"),
    }
    for label, usage in (("Authentication", "sign"), ("Signature", "nonrep")):
        subject = name(C="BE", CN=f"{given} {surname} ({label})", SN=surname, GN=given,
                       serialNumber=number)
        certificates[label.lower() + ".der"] = issue(
            label, subject, ca_name, keys["ca"], keys[label.lower()].public_key(), False, usage)
    return certificates


# ---- the card's files ----

def tlv_file(fields):
    out = b""
    for tag, value in fields:
        if isinstance(value, str):
            value = value.encode()
        assert len(value) < 0xFF
        out += bytes([tag, len(value)]) + value
    return out


def national_number(random):
    """A national number of 11 digits with a valid check number (born before 2000)."""
    year, month, day = 60 + random(1)[0] % 30, 1 + random(1)[0] % 12, 1 + random(1)[0] % 28
    sequence = 1 + int.from_bytes(random(2), "big") % 997
    first = int(f"{year:02d}{month:02d}{day:02d}{sequence:03d}")
    return f"{first:09d}{97 - first % 97:02d}", (year, month, day)


def jpeg(width, height, random):
    """A small greyscale baseline JPEG: one flat shade per 8x8 block, so only DC
    coefficients are coded (AC is an end-of-block code alone)."""
    def segment(marker, payload):
        return bytes([0xFF, marker]) + (len(payload) + 2).to_bytes(2, "big") + payload

    dc_counts = [0, 1, 5, 1, 1, 1, 1, 1, 1, 0, 0, 0, 0, 0, 0, 0]  # the usual luminance DC table
    dc_codes, code, symbol = {}, 0, 0
    for length, count in enumerate(dc_counts, start=1):
        for _ in range(count):
            dc_codes[symbol] = (code, length)
            code, symbol = code + 1, symbol + 1
        code <<= 1
    ac_counts = [1] + [0] * 15  # one code, "0", for end-of-block

    bits, previous = [], 0
    for _ in range(((height + 7) // 8) * ((width + 7) // 8)):
        shade = random(1)[0]
        dc = (shade - 128) * 8  # the DC coefficient of a flat block, quantiser 1
        diff, previous = dc - previous, dc
        size = abs(diff).bit_length()
        code, length = dc_codes[size]
        bits += [(code >> (length - 1 - i)) & 1 for i in range(length)]
        value = diff if diff >= 0 else diff + (1 << size) - 1
        bits += [(value >> (size - 1 - i)) & 1 for i in range(size)]
        bits.append(0)  # end of block
    bits += [1] * (-len(bits) % 8)
    scan = bytearray()
    for i in range(0, len(bits), 8):
        byte = int("".join(map(str, bits[i:i + 8])), 2)
        scan += bytes([byte, 0]) if byte == 0xFF else bytes([byte])

    return (b"\xff\xd8"
            + segment(0xE0, b"JFIF\0\x01\x01\0\0\x01\0\x01\0\0")
            + segment(0xDB, b"\x00" + bytes([1] * 64))
            + segment(0xC0, b"\x08" + height.to_bytes(2, "big") + width.to_bytes(2, "big")
                      + b"\x01\x01\x11\x00")
            + segment(0xC4, b"\x00" + bytes(dc_counts) + bytes(range(12)))
            + segment(0xC4, b"\x10" + bytes(ac_counts) + b"\x00")
            + segment(0xDA, b"\x01\x01\x00\x00\x3f\x00")
            + bytes(scan) + b"\xff\xd9")


def pkcs15_files(generation, serial):
    odf = (der(0xA0, der_path("3F00DF005035")) + der(0xA4, der_path("3F00DF005037"))
           + der(0xA8, der_path("3F00DF005034")))
    tokeninfo = der_seq(der_int(0), der(0x04, serial), der(0x80, b"BELPIC"),
                        der(0x03, b"\x04\x10"), der(0x04, bytes([1, 1, 1, 0])))
    pin = der_seq(der_seq(der(0x0C, b"Basic PIN"), der(0x03, b"\x06\xc0")),
                  der_seq(der(0x04, b"\x01")),
                  der(0xA1, der_seq(der(0x03, b"\x02\x0c\x10"), der(0x0A, b"\x01"), der_int(4),
                                    der_int(8), der_int(12), der(0x80, b"\x01"),
                                    der(0x04, b"\xff"), der_path("3F00"))))
    aodf = pin
    prkdf = b""
    for label, key_id, usage, reference in (("Authentication", 2, b"\x02\x04", 0x82),
                                            ("Signature", 3, b"\x06\x02\x00", 0x83)):
        common = der_seq(der(0x0C, label.encode()), der(0x03, b"\x07\x80"), der(0x04, b"\x01"))
        key = der_seq(der(0x04, bytes([key_id])), der(0x03, usage), der(0x03, b"\x03\xb8"),
                      der_int(reference))
        if generation == "rsa":
            prkdf += der_seq(common, key, der(0xA1, der_seq(der_path("3F00DF00"), der_int(2048))))
        else:
            prkdf += der(0xA0, common + key + der(0xA1, der_seq(der_path("3F00DF00"))))
    cdf = b""
    for label, cert_id, authority, name in (("Authentication", 2, False, "authentication.der"),
                                            ("Signature", 3, False, "signature.der"),
                                            ("CA", 4, True, "ca.der"),
                                            ("Root", 6, True, "root.der")):
        common = der_seq(der(0x0C, label.encode()), der(0x03, b"\x06\x40"))
        attributes = der(0x04, bytes([cert_id]))
        if authority:
            attributes += der(0x01, b"\xff")
        cdf += der_seq(common, der_seq(attributes),
                       der(0xA1, der_seq(der_path(FILES[name]))))
    return {"odf": odf, "tokeninfo": tokeninfo, "aodf": aodf, "prkdf": prkdf, "cdf": cdf}


def build_card(seed, generation):
    """Returns (files by name, private keys by role, card data, serial)."""
    from cryptography.hazmat.primitives import hashes, serialization
    from cryptography.hazmat.primitives.asymmetric import padding

    random = SeededRandom(seed, "contents")
    serial = b"SLIN" + random(12)
    number, (year, month, day) = national_number(random)
    given, surname = "Lotte Anna", "Vandertest"
    keys = generate_keys(seed, generation)
    files = build_certificates(seed, keys, (given, surname, number))
    photo = jpeg(48, 64, random)
    photo_hash = hashlib.sha1 if generation == "rsa" else hashlib.sha384
    months = ["JAN", "FEB", "MAR", "APR", "MEI", "JUN", "JUL", "AUG", "SEP", "OKT", "NOV", "DEC"]
    identity = [
        (0x01, "".join(str(b % 10) for b in random(12))),
        (0x02, serial),
        (0x03, "01.02.2024"),
        (0x04, "01.02.2034"),
        (0x05, "Testdorp"),
        (0x06, number),
        (0x07, surname),
        (0x08, given),
        (0x09, "Q"),
        (0x0A, "Belg"),
        (0x0B, "Proefstad"),
        (0x0C, f"{day:02d} {months[month - 1]} 19{year:02d}"),
        (0x0D, "V"),
        (0x0E, ""),  # nobility: empty on most cards
        (0x0F, "1"),
        (0x10, "0"),
        (0x11, photo_hash(photo).digest()),
    ]
    if generation == "ec":
        basic_key = keys["basic"].public_key().public_bytes(
            serialization.Encoding.DER, serialization.PublicFormat.SubjectPublicKeyInfo)
        files["basic-key"] = basic_key
        identity.append((0x1A, hashlib.sha384(basic_key).digest()))
    files["identity"] = tlv_file(identity)
    files["address"] = tlv_file([(0x01, "Teststraat 12"), (0x02, "1000"), (0x03, "Testdorp")])
    files["photo.jpg"] = photo

    def register_signature(data):
        return keys["rrn"].sign(data, padding.PKCS1v15(), hashes.SHA256())

    files["identity-signature"] = register_signature(files["identity"])
    files["address-signature"] = register_signature(files["address"]
                                                    + files["identity-signature"])
    files.update(pkcs15_files(generation, serial))

    card_data = bytearray(serial)
    card_data += bytes([0x23, 0x41, 0x01, 0x17, 0x02, APPLET_VERSION[generation], 0x02, 0x00,
                        0x01, 0x21, 0x01, 0x0F])
    return files, keys, bytes(card_data), serial


# ---- the card ----

class CardError(Exception):
    def __init__(self, sw):
        super().__init__(f"{sw:04X}")
        self.sw = sw


def pad_pkcs1_type1(data, size):
    if len(data) > size - 11:
        raise CardError(SW_WRONG_DATA)
    return b"\x00\x01" + b"\xff" * (size - 3 - len(data)) + b"\x00" + data


def unpack_pin_block(block):
    """The PIN block of VERIFY: 0x2N, then N digits in BCD padded with F, then FF bytes."""
    if len(block) != 8 or block[0] >> 4 != 2:
        raise CardError(SW_WRONG_DATA)
    length = block[0] & 0x0F
    digits = "".join(f"{b:02X}" for b in block[1:])
    if not 4 <= length <= 12 or not digits[:length].isdigit() or set(digits[length:]) - {"F"}:
        raise CardError(SW_WRONG_DATA)
    return digits[:length]


class BelgianEidOS:
    """The applet's side of the conversation; vicc feeds it each command APDU."""

    def __init__(self, folder, pin, generation, files, keys, card_data):
        self.folder = folder
        self.pin = pin
        self.generation = generation
        self.contents = {path: files[name] for name, path in FILES.items() if name in files}
        self.keys = {AUTHENTICATION_KEY_REFERENCE: keys["authentication"],
                     SIGNATURE_KEY_REFERENCE: keys["signature"]}
        self.card_data = card_data
        self.tries_left = PIN_TRIES
        self.write_tries()
        self.reset()

    def write_tries(self):
        path = os.path.join(self.folder, "pin-tries-left")
        with open(path + ".new", "w") as out:
            out.write(f"{self.tries_left}\n")
        os.replace(path + ".new", path)

    # vicc's interface
    def getATR(self):
        return ATR

    def powerUp(self):
        self.reset()

    def powerDown(self):
        self.reset()

    def reset(self):
        self.current_df = "3F00"
        self.current_ef = None
        self.pin_verified = False
        self.verified_since_environment = False
        self.environment = None
        self.pending = b""

    def execute(self, apdu):
        try:
            data, sw = self.dispatch(apdu)
        except CardError as error:
            data, sw = b"", error.sw
        return data + sw.to_bytes(2, "big")

    def dispatch(self, apdu):
        if len(apdu) < 4:
            raise CardError(SW_WRONG_LENGTH)
        cla, ins, p1, p2 = apdu[:4]
        body = apdu[4:]
        if len(body) == 0:
            lc, data, le = 0, b"", None
        elif len(body) == 1:
            lc, data, le = 0, b"", body[0] or 256
        else:
            lc = body[0]
            data = body[1:1 + lc]
            if len(data) != lc:
                raise CardError(SW_WRONG_LENGTH)
            rest = body[1 + lc:]
            le = (rest[0] or 256) if rest else None
        handlers = {
            (0x00, 0xA4): self.select,
            (0x00, 0xB0): self.read_binary,
            (0x00, 0x20): self.verify,
            (0x00, 0x22): self.manage_security_environment,
            (0x00, 0x2A): self.perform_security_operation,
            (0x00, 0xC0): self.get_response,
            (0x80, 0xE4): self.get_card_data,
            (0x80, 0xE6): self.log_off,
        }
        handler = handlers.get((cla, ins))
        if handler is None:
            known_class = any(cla == c for c, _ in handlers)
            raise CardError(SW_INS_NOT_SUPPORTED if known_class else SW_CLA_NOT_SUPPORTED)
        if ins != 0xC0:
            self.pending = b""
        return handler(p1, p2, data, le)

    def respond_later(self, data):
        """Case 3 commands that produce data answer 61xx; GET RESPONSE fetches it."""
        self.pending = data
        return b"", 0x6100 | (len(data) & 0xFF)

    def get_response(self, p1, p2, data, le):
        if not self.pending:
            raise CardError(SW_CONDITIONS_NOT_SATISFIED)
        if le is None:
            raise CardError(SW_WRONG_LENGTH)
        out, self.pending = self.pending[:le], self.pending[le:]
        if self.pending:
            return out, 0x6100 | (len(self.pending) & 0xFF)
        return out, SW_OK

    def select(self, p1, p2, data, le):
        if p1 == 0x04:  # by AID
            if data == APPLET_AID:
                self.current_df, self.current_ef = "3F00", None
            elif data == PKCS15_AID:
                self.current_df, self.current_ef = "3F00DF00", None
            else:
                raise CardError(SW_NOT_FOUND)
            return b"", SW_OK
        if p1 in (0x00, 0x02) and len(data) == 2:  # by file id, from the current DF
            self.select_id(data.hex().upper())
            return b"", SW_OK
        if p1 == 0x08 and data and len(data) % 2 == 0:  # by path from the MF
            path = data.hex().upper()
            if not path.startswith("3F00"):
                path = "3F00" + path
            self.select_path(path)
            return b"", SW_OK
        raise CardError(SW_WRONG_P1P2)

    def select_id(self, file_id):
        if file_id == "3F00":
            self.current_df, self.current_ef = "3F00", None
        elif file_id in DEDICATED_FILES:
            self.current_df, self.current_ef = "3F00" + file_id, None
        elif self.current_df + file_id in self.contents:
            self.current_ef = self.current_df + file_id
        else:
            raise CardError(SW_NOT_FOUND)

    def select_path(self, path):
        if path in self.contents:
            self.current_df, self.current_ef = path[:-4], path
        elif path in ("3F00", "3F00DF00", "3F00DF01"):
            self.current_df, self.current_ef = path, None
        else:
            raise CardError(SW_NOT_FOUND)

    def read_binary(self, p1, p2, data, le):
        if self.current_ef is None:
            raise CardError(SW_CONDITIONS_NOT_SATISFIED)
        if le is None:
            raise CardError(SW_WRONG_LENGTH)
        content = self.contents[self.current_ef]
        offset = (p1 << 8) | p2
        if offset >= len(content):
            raise CardError(SW_PAST_END)
        remaining = len(content) - offset
        if le > remaining:
            raise CardError(0x6C00 | remaining)
        return content[offset:offset + le], SW_OK

    def get_card_data(self, p1, p2, data, le):
        if p1 != 0x00 or p2 not in (0x00, 0x01):
            raise CardError(SW_WRONG_P1P2)
        if p2 == 0x01 and self.generation != "ec":
            raise CardError(SW_WRONG_P1P2)
        answer = self.card_data
        if p2 == 0x01:
            answer += bytes([self.tries_left, 0x00, 0x00])
        if le is None:
            raise CardError(SW_WRONG_LENGTH)
        if le != len(answer):
            raise CardError(0x6C00 | len(answer))
        return answer, SW_OK

    def verify(self, p1, p2, data, le):
        if p1 != 0x00 or p2 != 0x01:
            raise CardError(SW_NOT_FOUND)
        if not data:  # the tries counter, without trying
            if self.pin_verified:
                return b"", SW_OK
            return b"", SW_PIN_BLOCKED if self.tries_left == 0 else 0x63C0 | self.tries_left
        offered = unpack_pin_block(data)
        if self.tries_left == 0:
            raise CardError(SW_PIN_BLOCKED)
        if offered != self.pin:
            self.tries_left -= 1
            self.pin_verified = False
            self.write_tries()
            logging.info("wrong PIN, %d tries left", self.tries_left)
            raise CardError(0x63C0 | self.tries_left)
        if self.tries_left != PIN_TRIES:
            self.tries_left = PIN_TRIES
            self.write_tries()
        self.pin_verified = True
        self.verified_since_environment = True
        return b"", SW_OK

    def manage_security_environment(self, p1, p2, data, le):
        if (p1, p2) != (0x41, 0xB6):
            raise CardError(SW_WRONG_P1P2)
        if len(data) != 5 or data[0] != 0x04 or data[1] != 0x80 or data[3] != 0x84:
            raise CardError(SW_WRONG_DATA)
        algorithm, key = data[2], data[4]
        algorithms = RSA_ALGORITHMS if self.generation == "rsa" else EC_ALGORITHMS
        if key not in self.keys or algorithm not in algorithms:
            raise CardError(SW_WRONG_DATA)
        self.environment = (algorithm, key)
        self.verified_since_environment = False
        return b"", SW_OK

    def perform_security_operation(self, p1, p2, data, le):
        if (p1, p2) != (0x9E, 0x9A):
            raise CardError(SW_WRONG_P1P2)
        if self.environment is None:
            raise CardError(SW_CONDITIONS_NOT_SATISFIED)
        algorithm, key_reference = self.environment
        # The Signature key wants the PIN right before each signature; the
        # Authentication key once per session.
        if key_reference == SIGNATURE_KEY_REFERENCE:
            if not self.verified_since_environment:
                raise CardError(SW_SECURITY_NOT_SATISFIED)
            self.verified_since_environment = False
        elif not self.pin_verified:
            raise CardError(SW_SECURITY_NOT_SATISFIED)
        key = self.keys[key_reference]
        if self.generation == "rsa":
            signature = self.sign_rsa(key, algorithm, data)
        else:
            signature = self.sign_ec(key, algorithm, data)
        logging.info("signed %d bytes with key %02X", len(data), key_reference)
        if le is not None:
            return signature, SW_OK
        return self.respond_later(signature)

    @staticmethod
    def sign_rsa(key, algorithm, data):
        digest = RSA_ALGORITHMS[algorithm]
        if digest is not None:
            if len(data) != hashlib.new(digest).digest_size:
                raise CardError(SW_WRONG_DATA)
            data = DIGEST_INFO[digest] + data
        numbers = key.private_numbers()
        size = (numbers.public_numbers.n.bit_length() + 7) // 8
        message = int.from_bytes(pad_pkcs1_type1(data, size), "big")
        return pow(message, numbers.d, numbers.public_numbers.n).to_bytes(size, "big")

    @staticmethod
    def sign_ec(key, algorithm, data):
        from cryptography.hazmat.primitives import hashes
        from cryptography.hazmat.primitives.asymmetric import ec, utils

        expected = EC_ALGORITHMS[algorithm]
        if expected is not None and len(data) != expected:
            raise CardError(SW_WRONG_DATA)
        by_length = {20: hashes.SHA1(), 28: hashes.SHA224(), 32: hashes.SHA256(),
                     48: hashes.SHA384(), 64: hashes.SHA512()}
        if len(data) not in by_length:
            raise CardError(SW_WRONG_DATA)
        signature = key.sign(data, ec.ECDSA(utils.Prehashed(by_length[len(data)])))
        r, s = utils.decode_dss_signature(signature)
        size = (key.curve.key_size + 7) // 8
        return r.to_bytes(size, "big") + s.to_bytes(size, "big")

    def log_off(self, p1, p2, data, le):
        self.pin_verified = False
        self.verified_since_environment = False
        return b"", SW_OK


def load_folder(folder, seed, generation):
    """The card a previous run wrote into FOLDER from the same seed and generation, or
    None: generating the keys takes seconds, reading them back does not."""
    from cryptography.hazmat.primitives.serialization import load_pem_private_key

    try:
        with open(os.path.join(folder, "card.json")) as described:
            card = json.load(described)
        if (card.get("seed"), card.get("generation")) != (seed, generation):
            return None
        files = {}
        for name in card["files"]:
            with open(os.path.join(folder, name), "rb") as content:
                files[name] = content.read()
        keys = {}
        for role in ("authentication", "signature"):
            with open(os.path.join(folder, role + ".key.pem"), "rb") as pem:
                keys[role] = load_pem_private_key(pem.read(), None)
        return files, keys, bytes.fromhex(card["cardData"]), bytes.fromhex(card["serialNumber"])
    except (OSError, ValueError, KeyError):
        return None


def write_folder(folder, pin, generation, seed, files, keys, card_data, serial, contents=True):
    from cryptography.hazmat.primitives import serialization

    os.makedirs(folder, exist_ok=True)
    for name, content in files.items() if contents else ():
        with open(os.path.join(folder, name), "wb") as out:
            out.write(content)
    for role in ("authentication", "signature") if contents else ():
        with open(os.path.join(folder, role + ".key.pem"), "wb") as out:
            out.write(keys[role].private_bytes(serialization.Encoding.PEM,
                                               serialization.PrivateFormat.PKCS8,
                                               serialization.NoEncryption()))
    card = {
        "pin": pin,
        "generation": generation,
        "seed": seed,
        "appletVersion": f"{APPLET_VERSION[generation]:02X}",
        "atr": ATR.hex().upper(),
        "serialNumber": serial.hex().upper(),
        "cardData": card_data.hex().upper(),
        "files": {name: path for name, path in FILES.items() if name in files},
    }
    with open(os.path.join(folder, "card.json"), "w") as out:
        json.dump(card, out, indent=2)
        out.write("\n")


def serve(card_os, host, port):
    """vicc's connection to vpcd, carrying this card's operating system."""
    import Cryptodome

    # vicc's modules import pycryptodome as Crypto; Debian ships it as Cryptodome.
    sys.modules.setdefault("Crypto", Cryptodome)
    from virtualsmartcard.VirtualSmartcard import VirtualICC

    class BelgianEidICC(VirtualICC):
        def __init__(self):  # vicc's own set-up, without its card generator
            self.os = card_os
            self.type = "belgian-eid"
            self.host, self.port = host, port
            self.sock = self.connectToPort(host, port)
            self.sock.settimeout(None)
            self.server_sock = None

    icc = BelgianEidICC()
    print(f"serving the card to vpcd at {host}:{port}", flush=True)
    icc.run()


def main():
    parser = argparse.ArgumentParser(
        description="A virtual Belgian eID card for pcscd's vpcd reader driver: writes the "
        "card's files and certificates into FOLDER, then serves the card until stopped.")
    parser.add_argument("folder", metavar="FOLDER", help="where the card's files are written; "
                        "a folder written before from the same seed and generation is reused")
    parser.add_argument("--pin", default="1234", help="the card's PIN, 4 to 12 digits "
                        "(default 1234)")
    parser.add_argument("--generation", choices=("rsa", "ec"), default="rsa",
                        help="rsa: applet 1.7, RSA-2048 keys; ec: applet 1.8, P-384 keys "
                        "(default rsa)")
    parser.add_argument("--seed", default="vornalt", help="the test PKI and the card's "
                        "contents follow from it (default vornalt)")
    parser.add_argument("--host", default="127.0.0.1", help="where vpcd listens "
                        "(default 127.0.0.1)")
    parser.add_argument("--port", type=int, default=35963,
                        help="vpcd's port for the reader to insert the card into; the "
                        "second reader is the next port (default 35963)")
    parser.add_argument("--write-only", action="store_true",
                        help="write FOLDER and end without serving")
    parser.add_argument("--verbose", action="store_true", help="log every APDU")
    args = parser.parse_args()
    if not (args.pin.isdigit() and 4 <= len(args.pin) <= 12):
        parser.error("the PIN is 4 to 12 digits")

    logging.basicConfig(level=logging.INFO if args.verbose else logging.WARNING,
                        format="%(asctime)s virtual card: %(message)s")
    written = load_folder(args.folder, args.seed, args.generation)
    files, keys, card_data, serial = written or build_card(args.seed, args.generation)
    write_folder(args.folder, args.pin, args.generation, args.seed, files, keys, card_data,
                 serial, contents=written is None)
    if args.write_only:
        return 0
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(0))
    card_os = BelgianEidOS(args.folder, args.pin, args.generation, files, keys, card_data)
    try:
        serve(card_os, args.host, args.port)
    except ConnectionError as error:
        print(f"virtual card: vpcd at {args.host}:{args.port}: {error}", file=sys.stderr)
        return 1
    return 0


if __name__ == "__main__":
    sys.exit(main())
