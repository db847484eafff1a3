#!/usr/bin/env python3
"""Process-level tests of the arm64 build, run on this host under qemu-user.

Usage: qemu_tests.py ARM64_BUILD_DIR HOST_BRIDGE HPKE_OPENER TOKEN_TEMPLATE HOST_PINPAD SOURCE_DIR
                     NODE

ARM64_BUILD_DIR is what tests/arm64/cross_build.sh made: the program, its packages,
the PIN-pad stand-in module for arm64 and Debian's arm64 SoftHSM2. HOST_BRIDGE is
the same program built for this host: whatever the two are asked, they must write
the same bytes, except where a signature is random (ECDSA), which is then verified
here with OpenSSL. TOKEN_TEMPLATE holds the SoftHSM2 tokens of this build's own
real-token tests; the arm64 SoftHSM2 reads the same token files (both are 64-bit
little-endian). HOST_PINPAD is the PIN-pad stand-in built for this host.

The emulated program runs as `qemu-aarch64 -L /usr/aarch64-linux-gnu` (the loader
and C library of Debian's cross toolchain) with the arm64 libraries of the
machine's multiarch, libcrypto among them, on its library path.
Exits 77 when qemu is not installed or the cross build was skipped.
"""

import base64
import json
import os
import shutil
import socket
import struct
import subprocess
import sys
import tempfile
import time
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from host_tests import (MAX_MESSAGE_BYTES, RECOVERY_REQUEST, SELF_TEST_PHONE_KEY,  # noqa: E402
                        SELF_TEST_SEAL_INFO, Suite, expect, frame, request, split_frames,
                        verdict_of)

TRIPLET = "aarch64-linux-gnu"
SYSROOT = Path("/usr") / TRIPLET
MULTIARCH_LIBRARIES = Path("/usr/lib") / TRIPLET
EM_AARCH64 = 183
USER_PIN = "1234"
# The token's key kinds: the response's alg and the digest OpenSSL verifies with.
KEY_KINDS = {"ec256": ("ecdsa-sha256", "sha256"), "ec384": ("ecdsa-sha384", "sha384"),
             "rsa2048": ("sha256-rsa-pkcs1v15", "sha256")}
CHALLENGE = "00ff7f80a5c3e1d2b4968778695a4b3c2d1e0f1102ee33dd44cc55bb66aa7799"


def find_qemu():
    for name in ("qemu-aarch64-static", "qemu-aarch64"):
        path = shutil.which(name)
        if path:
            return path
    return None


class Programs:
    """The arm64 program under qemu and the host's, run alike."""

    def __init__(self, qemu, arm64_program, host_program):
        self.qemu = qemu
        self.arm64_program = arm64_program
        self.host_program = host_program
        self.base_env = {k: v for k, v in os.environ.items()
                         if not k.startswith(("VORNALT_", "VN_", "PINPAD_", "SOFTHSM2_",
                                              "QEMU_", "LD_"))
                         and k not in ("DISPLAY", "WAYLAND_DISPLAY")}

    def arm64_command(self, program, args):
        return [self.qemu, "-L", str(SYSROOT), str(program), *args]

    def arm64_env(self, env):
        merged = dict(self.base_env)
        # Only the emulated program's loader reads it: qemu itself is static.
        merged["LD_LIBRARY_PATH"] = str(MULTIARCH_LIBRARIES)
        merged.update(env or {})
        return {k: v for k, v in merged.items() if v is not None}

    def host_env(self, env):
        merged = dict(self.base_env)
        merged.update(env or {})
        return {k: v for k, v in merged.items() if v is not None}

    def arm64(self, args=(), stdin=b"", env=None, program=None):
        done = subprocess.run(self.arm64_command(program or self.arm64_program, args),
                              input=stdin, capture_output=True, env=self.arm64_env(env),
                              timeout=120)
        return done.stdout, done.stderr, done.returncode

    def host(self, args=(), stdin=b"", env=None):
        done = subprocess.run([str(self.host_program), *args], input=stdin, capture_output=True,
                              env=self.host_env(env), timeout=120)
        return done.stdout, done.stderr, done.returncode

    def both(self, args=(), stdin=b"", arm64_env=None, host_env=None):
        return self.arm64(args, stdin, arm64_env), self.host(args, stdin, host_env)

    def arm64_reader_gone(self, args, stdin):
        """Runs the arm64 program with a standard output whose reader has already gone."""
        return self._reader_gone(self.arm64_command(self.arm64_program, args),
                                 self.arm64_env(None), stdin)

    def host_reader_gone(self, args, stdin):
        return self._reader_gone([str(self.host_program), *args], self.host_env(None), stdin)

    @staticmethod
    def _reader_gone(command, env, stdin):
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            child = subprocess.Popen(command, stdin=subprocess.PIPE, stdout=write_end,
                                     stderr=subprocess.PIPE, env=env)
        finally:
            os.close(write_end)
        _, err = child.communicate(stdin, timeout=120)
        return err, child.returncode


class Arm64Tests:
    def __init__(self, programs, build_dir, hpke_opener, node, token_template, host_pinpad,
                 source_dir, work):
        self.programs = programs
        self.build_dir = build_dir
        self.hpke_opener = hpke_opener
        self.node = node
        self.token_template = token_template
        self.host_pinpad = host_pinpad
        self.source_dir = source_dir
        self.work = work
        pieces = build_dir / "test-pieces"
        self.arm64_pinpad = pieces / "pinpad_pkcs11.so"
        self.arm64_softhsm = pieces / "softhsm2" / "usr" / "lib" / TRIPLET / "softhsm" / "libsofthsm2.so"
        self.version_line = programs.host(["--version"])[0]
        self.version_number = self.version_line.split()[1].decode()

    def expect_same(self, args, stdin, what, arm64_env=None, host_env=None):
        """Both programs' standard output, standard error and exit status, byte for byte."""
        arm64, host = self.programs.both(args, stdin, arm64_env, host_env)
        expect(arm64, host, f"{what}: (stdout, stderr, status) of the arm64 and the host program")
        return arm64

    # ---- command line and self-test ------------------------------------------------

    def architecture(self):
        header = self.programs.arm64_program.read_bytes()[:20]
        expect(header[:4], b"\x7fELF", "ELF magic")
        expect(struct.unpack_from("<H", header, 18)[0], EM_AARCH64, "e_machine (AArch64)")

    def version(self):
        for args in (["--version"], ["-V"], ["--self-test", "--version"], ["--mock", "-V"],
                     ["--diagnose", "--version"]):
            expect(self.programs.arm64(args), (self.version_line, b"", 0), f"args {args}")

    def open_seal(self, sealed, private_key, info):
        """The plaintext of a sealed reply, opened by the independent opener."""
        enc = base64.b64decode(sealed["enc"], validate=True)
        ciphertext = base64.b64decode(sealed["ciphertext"], validate=True)
        opened = subprocess.run([str(self.node), str(self.hpke_opener), private_key, info.hex(),
                                 enc.hex(), ciphertext.hex()], capture_output=True, text=True)
        expect(opened.returncode, 0, f"opening the sealed reply: {opened.stderr}")
        return bytes.fromhex(opened.stdout.strip())

    def self_test(self):
        out, err, status = self.programs.arm64(["--self-test"])
        host_out, host_err, host_status = self.programs.host(["--self-test"])
        expect((err, status), (host_err, host_status), "verdict and status")
        expect((err, status),
               (b"[vornalt-bridge] self-test OK (mock backend, 4/4 responses ok)\n", 0),
               "verdict and status")
        lines, host_lines = out.split(b"\n"), host_out.split(b"\n")
        expect(len(lines), 5, f"four lines and a final line feed in {out!r}")
        # The first three answers are fixed; the fourth is sealed with a fresh key.
        expect(lines[:3], host_lines[:3], "status, readIdentity and signChallenge")
        sealed, host_sealed = json.loads(lines[3]), json.loads(host_lines[3])
        expect(sorted(sealed), ["ciphertext", "enc", "id", "ok", "signedChallenge"], "members")
        expect(sealed["signedChallenge"], host_sealed["signedChallenge"], "signedChallenge")
        reply = self.open_seal(sealed, SELF_TEST_PHONE_KEY, SELF_TEST_SEAL_INFO)
        host_reply = self.open_seal(host_sealed, SELF_TEST_PHONE_KEY, SELF_TEST_SEAL_INFO)
        assert isinstance(json.loads(reply), dict), f"the opened reply is not an object: {reply!r}"
        expect(reply, host_reply, "the opened replies of the arm64 and the host program")

    def self_test_declined(self):
        out, err, status = self.expect_same(["--self-test"], b"", "declined self-test",
                                            {"VORNALT_BRIDGE_MOCK_CONFIRM": "deny"},
                                            {"VORNALT_BRIDGE_MOCK_CONFIRM": "deny"})
        expect((err, status), (b"[vornalt-bridge] self-test FAILED\n", 1), "verdict and status")

    # ---- mock requests -------------------------------------------------------------

    def mock_requests_are_byte_for_byte_the_hosts(self):
        zeros = "0" * 64
        recovery = dict(RECOVERY_REQUEST)
        requests = [
            request({"id": "s", "type": "status"}),
            request({"id": "i", "type": "readIdentity"}),
            request({"id": "b", "type": "readBundle"}),
            request({"id": "c", "type": "signChallenge", "challenge": f" 0x{zeros}\n"}),
            request({"id": "C", "type": "signChallenge", "challenge": CHALLENGE.upper()}),
            request({"id": "n", "type": "signChallenge", "challenge": None}),
            request({"id": "e", "type": "signChallenge", "challenge": ""}),
            request({"id": "o", "type": "signChallenge", "challenge": "0" * 63}),
            request({"id": "g", "type": "signChallenge", "challenge": "g" * 64}),
            request({"id": "u1", "type": "Status"}),
            request({"id": "u2", "type": "a\"b\u0001"}),
            request({"id": "\u00e9\u20ac\U0001f600", "type": "status", "extra": [1, {}]}),
            frame(b'["a","status"]'),
            frame(b'{"id":"t","type":"status","id":"again"}'),
            frame(b'{"id":7,"type":"status"}'),
            frame(b"not json"),
            frame(b"[]"),
            frame(b'"text"'),
            frame(b'{"id":"x\xff","type":"status"}'),
            request(recovery),
            request({**recovery, "id": "r2", "origin": "https://evil.example"}),
            request({**recovery, "id": "r3", "origin": "https://Recovery.vornalt.app"}),
            request({**recovery, "id": "r4", "op": 256}),
            request({**recovery, "id": "r5", "did": "0" * 31}),
            request({**recovery, "id": "r6", "challenge": zeros}),
            request({**recovery, "id": "r7", "ephX25519Pub": "00" * 32}),
            request({"id": "long", "type": "t" * 5000}),
        ]
        stdin = b"".join(requests)
        # The recovery's seal is made with a fresh key: all other answers are fixed.
        out, err, status = self.programs.arm64(["--mock"], stdin)
        host_out, host_err, host_status = self.programs.host(["--mock"], stdin)
        expect((err, status), (b"", 0), "the arm64 program's stderr and status")
        expect((host_err, host_status), (b"", 0), "the host program's stderr and status")
        frames, host_frames = split_frames(out), split_frames(host_out)
        expect(len(frames), len(requests), "one response per request")
        expect(len(host_frames), len(requests), "one response per request of the host program")
        # A few answers as they must read, not only as the host program writes them.
        mock_status = (b'"ok":true,"bridgeVersion":"0.1.7","middleware":"mock",'
                       b'"readers":["Mock eID Reader (VORNALT_BRIDGE_MOCK)"],"cardPresent":true}')
        # The mock's signature over the zero challenge: its byte i is i.
        signature = bytes(range(256)).hex().encode()
        literal = {
            0: b'{"id":"s",' + mock_status,
            3: b'{"id":"c","ok":true,"signature":"' + signature + b'","signedChallenge":"'
               + zeros.encode() + b'","alg":"mock","certChain":["TU9DSw=="]}',
            5: b'{"id":"n","ok":false,"error":"challenge is required","code":"bad-challenge"}',
            7: b'{"id":"o","ok":false,"error":"challenge must be 32 bytes (64 hex chars)",'
               b'"code":"bad-challenge"}',
            10: b'{"id":"u2","ok":false,"error":"unknown request type \'a\\"b\\u0001\'",'
                b'"code":"unknown-request"}',
            11: "{\"id\":\"\u00e9\u20ac\U0001f600\",".encode() + mock_status,
            13: b'{"id":"","ok":false,"error":"invalid request JSON: duplicate field `id` at '
                b'line 1 column 30","code":"bad-json"}',
            18: b'{"id":"","ok":false,"error":"invalid request JSON: syntax error while parsing '
                b'value - invalid string: ill-formed UTF-8 byte at line 1 column 9",'
                b'"code":"bad-json"}',
            20: b'{"id":"r2","ok":false,"error":"recovery is only available on vornalt.app",'
                b'"code":"origin-not-allowed"}',
            25: b'{"id":"r7","ok":false,"error":"ephX25519Pub cannot be sealed to",'
                b'"code":"bad-request"}',
        }
        for i, answer in literal.items():
            expect(frames[i], answer, f"answer {i} to {requests[i][4:80]!r}")
        recovery_index = requests.index(request(recovery))
        for i, (answer, host_answer) in enumerate(zip(frames, host_frames)):
            if i == recovery_index:
                continue
            expect(answer, host_answer, f"answer {i} to {requests[i][4:80]!r}")
        sealed = json.loads(frames[recovery_index])
        host_sealed = json.loads(host_frames[recovery_index])
        expect((sealed["ok"], sealed["signedChallenge"]),
               (True, host_sealed["signedChallenge"]), "the recovery's challenge")
        reply = self.open_seal(sealed, SELF_TEST_PHONE_KEY, SELF_TEST_SEAL_INFO)
        expect(reply, self.open_seal(host_sealed, SELF_TEST_PHONE_KEY, SELF_TEST_SEAL_INFO),
               "the opened recovery replies")
        # Mock mode chosen through the environment, and a declined confirmation.
        others = b"".join(requests[:4] + requests[recovery_index + 1:])
        mock_env = {"VORNALT_BRIDGE_MOCK": "1"}
        self.expect_same([], others, "VORNALT_BRIDGE_MOCK=1", mock_env, mock_env)
        deny = {"VORNALT_BRIDGE_MOCK_CONFIRM": "deny"}
        out, _, _ = self.expect_same(["--mock"], request(recovery), "declined recovery", deny, deny)
        expect(json.loads(split_frames(out)[0])["code"], "user-declined", "declined recovery")

    # ---- framing -------------------------------------------------------------------

    def framing_edge_cases(self):
        status = request({"id": "1", "type": "status"})
        base = len(self.programs.host(["--mock"], request({"id": "", "type": "status"}))[0]) - 4
        padding = MAX_MESSAGE_BYTES - len(b'{"id":"","type":"status"}')
        type_room = MAX_MESSAGE_BYTES - len(b'{"id":"t","type":""}')
        cases = [
            ("empty input", b""),
            ("two bytes of a prefix", b"\x05\x00"),
            ("cut payload", b"\x0a\x00\x00\x00abc"),
            ("empty frame", frame(b"")),
            ("one above the limit", b"\x01\x00\x10\x00"),
            ("largest prefix", b"\xff\xff\xff\xff" + b"x" * 100),
            ("answer, then too large", status + b"\x01\x00\x10\x00"),
            ("answer, then a cut prefix", status + b"\x01"),
            ("prefixes holding LF, CR and ^Z", b"".join(
                [frame(b'{"id":"a","type":"status"}'), frame(b'{"id":"x"}'),
                 frame(b'{"id":"xxxx"}'), request({"id": "c" * 2548, "type": "status"}),
                 frame(b'{"id":"q\x1a\r\n\x00z","type":"status"}')])),
            ("answers of 0x10A, 0x10D and 0x11A bytes", b"".join(
                request({"id": "r" * (size - base), "type": "status"})
                for size in (0x10A, 0x10D, 0x11A))),
            ("a request of the largest size", request({"id": "p" * padding, "type": "status"})),
            ("answers cut to fit", b"".join([
                request({"id": "q", "type": "status", "op": "\\" * 300000}),
                request({"id": "t", "type": "t" * type_room}), status])),
        ]
        for name, stdin in cases:
            out, err, status_code = self.expect_same(["--mock"], stdin, name)
            expect(status_code, 0, f"{name}: exit status")
            assert all(len(f) <= MAX_MESSAGE_BYTES for f in split_frames(out)), name
        # The frames themselves, not only their agreement.
        out = self.programs.arm64(["--mock"], cases[9][1])[0]
        expect([len(f) for f in split_frames(out)], [0x10A, 0x10D, 0x11A], "answer lengths")
        err = self.programs.arm64(["--mock"], cases[4][1])[1]
        expect(err, b"[vornalt-bridge] read error: native-messaging frame too large: "
                    b"1048577 bytes\n", "too large")

    def reader_gone(self):
        stdin = request({"id": "1", "type": "status"})
        err, status = self.programs.arm64_reader_gone(["--mock"], stdin)
        expect((err, status), self.programs.host_reader_gone(["--mock"], stdin),
               "stderr and status of the arm64 and the host program")
        assert err.startswith(b"[vornalt-bridge] write error: "), err

    # ---- a real key through the arm64 SoftHSM2 -------------------------------------

    def token(self, kind, name):
        """A copy of the template's token of this kind, for one program's run."""
        source = self.token_template / kind
        folder = self.work / "tokens" / f"{kind}-{name}"
        shutil.copytree(source, folder)
        conf = folder / "softhsm2.conf"
        conf.write_text("".join(
            f"directories.tokendir = {folder / 'tokens'}\n"
            if line.startswith("directories.tokendir") else line + "\n"
            for line in (source / "softhsm2.conf").read_text().splitlines()))
        return folder

    def token_env(self, folder, pinpad, module):
        return {"SOFTHSM2_CONF": str(folder / "softhsm2.conf"), "VORNALT_BEID_LIB": str(pinpad),
                "PINPAD_REAL_MODULE": str(module), "PINPAD_PIN": USER_PIN}

    def signing_with_a_real_key(self):
        host_module = (self.token_template / "module.txt").read_text().strip()
        requests = [request({"id": "s", "type": "status"}),
                    request({"id": "b", "type": "readBundle"}),
                    request({"id": "c", "type": "signChallenge", "challenge": CHALLENGE}),
                    request({"id": "C", "type": "signChallenge",
                             "challenge": "0x" + CHALLENGE.upper()})]
        stdin = b"".join(requests)
        for kind, (alg, digest) in KEY_KINDS.items():
            arm64_env = self.token_env(self.token(kind, "arm64"), self.arm64_pinpad,
                                       self.arm64_softhsm)
            host_env = self.token_env(self.token(kind, "host"), self.host_pinpad, host_module)
            out, err, status = self.programs.arm64([], stdin, arm64_env)
            host_out, host_err, host_status = self.programs.host([], stdin, host_env)
            expect((err, status), (host_err, host_status), f"{kind}: stderr and status")
            expect((err, status), (b"", 0), f"{kind}: stderr and status")
            frames, host_frames = split_frames(out), split_frames(host_out)
            expect(len(frames), 4, f"{kind}: four answers in {out[:300]!r}")
            # The token's status and contents: the same bytes.
            expect(frames[:2], host_frames[:2], f"{kind}: status and readBundle")
            bundle = json.loads(frames[1])
            certificate = base64.b64decode(bundle["certChain"][0])
            for answer, host_answer in zip(frames[2:], host_frames[2:]):
                signed = json.loads(answer)
                host_signed = json.loads(host_answer)
                expect({k: v for k, v in signed.items() if k != "signature"},
                       {"id": signed["id"], "ok": True, "signedChallenge": CHALLENGE, "alg": alg,
                        "certChain": bundle["certChain"]}, f"{kind}: the signature's answer")
                if kind == "rsa2048":  # PKCS #1 v1.5 is deterministic
                    expect(signed, host_signed, f"{kind}: the arm64 and the host signature")
                self.verify(certificate, digest, bytes.fromhex(CHALLENGE),
                            bytes.fromhex(signed["signature"]), kind)

    def verify(self, certificate_der, digest, message, signature, kind):
        folder = self.work / "verify" / kind
        folder.mkdir(parents=True, exist_ok=True)
        (folder / "cert.der").write_bytes(certificate_der)
        (folder / "message").write_bytes(message)
        (folder / "signature").write_bytes(signature)
        subprocess.run(["openssl", "x509", "-inform", "DER", "-in", folder / "cert.der",
                        "-pubkey", "-noout", "-out", folder / "key.pem"], check=True)
        verified = subprocess.run(
            ["openssl", "dgst", f"-{digest}", "-verify", folder / "key.pem",
             "-signature", folder / "signature", folder / "message"],
            capture_output=True, text=True)
        expect((verified.returncode, verified.stdout.strip()), (0, "Verified OK"),
               f"{kind}: the signature, verified on the host ({verified.stderr.strip()})")

    # ---- --diagnose on a prepared home ---------------------------------------------

    def diagnose_on_a_prepared_home(self):
        root = self.work / "diagnose"
        home, bin_dir = root / "home", root / "bin"
        bin_dir.mkdir(parents=True)
        zenity = bin_dir / "zenity"
        zenity.write_text("#!/bin/sh\nexit 0\n")
        zenity.chmod(0o755)
        program = str(self.programs.arm64_program)
        env = {"HOME": str(home), "XDG_CONFIG_HOME": None, "PATH": f"{bin_dir}:/usr/bin:/bin",
               "DISPLAY": ":99", "PCSCLITE_CSOCK_NAME": str(root / "pcscd.comm")}
        subprocess.run(["sh", str(self.source_dir / "scripts" / "register-host"),
                        "--binary", program, "--extension-id", "abcdefghijklmnopabcdefghijklmnop",
                        "--browser", "chromium"], env={**self.programs.host_env(env)},
                       check=True, capture_output=True)
        # A Firefox manifest naming a program that is not there.
        firefox = home / ".mozilla" / "native-messaging-hosts"
        firefox.mkdir(parents=True)
        (firefox / "com.vornalt.bridge.json").write_text(json.dumps({
            "name": "com.vornalt.bridge", "description": "d", "path": str(root / "gone"),
            "type": "stdio", "allowed_extensions": ["bridge@vornalt.app"]}))
        token = self.token("ec256", "diagnose")
        env.update(self.token_env(token, self.arm64_pinpad, self.arm64_softhsm))
        with socket.socket(socket.AF_UNIX, socket.SOCK_STREAM) as pcscd:
            pcscd.bind(str(root / "pcscd.comm"))
            pcscd.listen(1)
            out, err, status = self.programs.arm64(["--diagnose"], request({"id": "1",
                                                                           "type": "status"}), env)
        report = out.decode()
        expect(err, b"", "stderr")
        assert report.startswith(f"vornalt-bridge {self.version_number}"), report
        # "candidate [VORNALT_BEID_LIB] PATH: verdict"
        candidates = [line.split(" candidate ", 1)[1].rsplit(":", 1)[0].split()[-1]
                      for line in report.splitlines() if " candidate " in line]
        expect(candidates, [str(self.arm64_pinpad), f"/usr/lib/{TRIPLET}/libbeidpkcs11.so.0",
                            "/usr/lib64/libbeidpkcs11.so.0", "/usr/lib/libbeidpkcs11.so.0",
                            "/usr/local/lib/libbeidpkcs11.so.0"],
               f"the middleware's places, in order, in\n{report}")
        for needle, wanted in (("on Linux", "ok"), (f"running from {program}", "ok"),
                               ("C_Initialize", "ok"), ("card:", "ok"), ("zenity", "ok"),
                               ("Chromium (per user)", "ok"), ("Firefox (per user)", "PROBLEM")):
            expect(verdict_of(report, needle), wanted, f"{needle} in\n{report}")
        assert " aarch64" in report.splitlines()[3], report
        expect(status, 1, "exit status with a broken registration")
        expect(out.count(b"\x1b"), 0, "colour in a pipe")

    # ---- packages ------------------------------------------------------------------

    def packages(self):
        wanted = dict(line.split("=", 1) for line in
                      (self.build_dir / "package-expectations.txt").read_text().splitlines())
        chromium_dirs = wanted["chromium_dirs"].split()
        manifest = wanted["manifest"]
        manifests = [f"{d}/{manifest}" for d in chromium_dirs + [wanted["firefox_dir"]]]
        deb = self.build_dir / f"vornalt-bridge_{self.version_number}_arm64.deb"
        rpm = self.build_dir / f"vornalt-bridge-{self.version_number}-1.aarch64.rpm"

        def output(*command):
            return subprocess.run(command, check=True, capture_output=True, text=True).stdout

        fields = {name: output("dpkg-deb", "-f", deb, name).strip()
                  for name in ("Package", "Version", "Architecture", "Recommends")}
        expect(fields, {"Package": "vornalt-bridge", "Version": self.version_number,
                        "Architecture": "arm64", "Recommends": "zenity"}, "the .deb's fields")
        depends = output("dpkg-deb", "-f", deb, "Depends")
        assert "libssl3" in depends and "libc6" in depends, f"Depends: {depends}"
        files = sorted(line.split()[5][1:] for line in output("dpkg-deb", "-c", deb).splitlines()
                       if not line.startswith("d"))
        # What every package carries beside the program and the manifests.
        documents = ["/usr/share/doc/vornalt-bridge/changelog.gz",
                     "/usr/share/doc/vornalt-bridge/copyright",
                     "/usr/share/man/man1/vornalt-bridge.1.gz",
                     "/usr/share/vornalt-bridge/register-host"]
        expect(files, sorted(["/usr/bin/vornalt-bridge", *manifests, *documents,
                              "/usr/share/lintian/overrides/vornalt-bridge"]), "dpkg-deb -c")

        query = ["rpm", "-qp", "--nosignature"]
        expect(output(*query, "--queryformat", "%{NAME} %{VERSION} %{RELEASE} %{ARCH}", rpm),
               f"vornalt-bridge {self.version_number} 1 aarch64", "the .rpm's name and architecture")
        expect(sorted(output("rpm", "-qlp", "--nosignature", rpm).split()),
               sorted(["/usr/bin/vornalt-bridge", *manifests, *chromium_dirs,
                       wanted["firefox_dir"], *documents, "/usr/share/doc/vornalt-bridge",
                       "/usr/share/vornalt-bridge"]), "rpm -qlp")
        # The manifests are the package's own files, not configuration: they go with it.
        expect(output(*query, "-c", rpm).split(), [], "the .rpm's configuration files")
        requires = output(*query, "-R", rpm)
        assert "libcrypto.so.3()(64bit)" in requires, f"Requires: {requires}"
        assert "ld-linux-aarch64.so.1" in requires, f"Requires: {requires}"

        deb_root, rpm_root = self.work / "deb-root", self.work / "rpm-root"
        subprocess.run(["dpkg-deb", "-x", deb, deb_root], check=True)
        rpm_root.mkdir()
        archive = subprocess.run(["rpm2archive", "-"], stdin=rpm.open("rb"), check=True,
                                 capture_output=True).stdout
        subprocess.run(["tar", "-xzf", "-", "-C", rpm_root], input=archive, check=True)
        program = deb_root / "usr" / "bin" / "vornalt-bridge"
        expect(program.read_bytes(), (rpm_root / "usr" / "bin" / "vornalt-bridge").read_bytes(),
               "the program in the .deb and in the .rpm")
        expect(program.read_bytes(), self.programs.arm64_program.read_bytes(),
               "the packaged program and the one built")
        for path in manifests:
            expect((deb_root / path[1:]).read_bytes(), (rpm_root / path[1:]).read_bytes(), path)
        check_manifest = self.source_dir / "tests" / "package" / "check_manifest.py"
        for directory in chromium_dirs:
            subprocess.run([sys.executable, check_manifest, deb_root / directory[1:] / manifest,
                            "/usr/bin/vornalt-bridge", "chromium", *wanted["chrome_ids"].split()],
                           check=True)
        subprocess.run([sys.executable, check_manifest,
                        deb_root / wanted["firefox_dir"][1:] / manifest, "/usr/bin/vornalt-bridge",
                        "firefox", wanted["firefox_id"]], check=True)
        expect(self.programs.arm64(["--version"], program=program), (self.version_line, b"", 0),
               "the packaged program's --version")


def main(argv):
    if len(argv) != 8:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir, host_bridge, hpke_opener, token_template, host_pinpad, source_dir = (
        Path(arg).resolve() for arg in argv[1:7])
    node = argv[7]
    qemu = find_qemu()
    if qemu is None:
        print("skipped: no qemu-aarch64-static; scripts/install-deps.sh test installs qemu-user-static")
        return 77
    program = build_dir / "vornalt-bridge"
    if not program.exists():
        print(f"skipped: no arm64 program at {program} (the cross build was skipped)")
        return 77

    suite = Suite()
    started = time.monotonic()
    with tempfile.TemporaryDirectory(prefix="vornalt-arm64-") as temporary:
        tests = Arm64Tests(Programs(qemu, program, host_bridge), build_dir, hpke_opener, node,
                           token_template, host_pinpad, source_dir, Path(temporary))
        for name in ("architecture", "version", "self_test", "self_test_declined",
                     "mock_requests_are_byte_for_byte_the_hosts", "framing_edge_cases",
                     "reader_gone", "signing_with_a_real_key", "diagnose_on_a_prepared_home",
                     "packages"):
            suite.case(name, getattr(tests, name))
    print(f"under qemu: {time.monotonic() - started:.1f} s")
    print(f"{suite.passed} passed, {suite.failed} failed")
    return 1 if suite.failed else 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
