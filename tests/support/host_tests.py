"""What the tests that drive a bridge built for another system share: the framing,
the self-test's phone key and recovery request, and a small runner of named checks.
tests/windows/wine_tests.py and tests/arm64/qemu_tests.py import it."""
import json
import struct
import time
import traceback

MAX_MESSAGE_BYTES = 1048576
# The self-test's recovery request seals to the public key of this private key, with
# the reply label followed by its pairingSessionId as info.
SELF_TEST_PHONE_KEY = "21" * 32
SELF_TEST_SEAL_INFO = b"vornalt::recovery::reply::v1" + b"\x10" * 16
# A recovery asked of the mock card, sealed to the self-test's phone key.
RECOVERY_REQUEST = {
    "id": "r1", "type": "recoveryChallenge", "op": 1,
    "did": "01010101010101010101010101010101",
    "key": "03" * 32, "appAttestKeyId": "2a" * 32,
    "ephX25519Pub": "7d34a4815fa6b982535e60af3bd9b49556816080f1641ff81d2b7c8ae8268a44",
    "pairingSessionId": "10" * 16, "nonce": "0b" * 32, "challengeBlockHash": "0c" * 32,
    "origin": "https://recovery.vornalt.app",
}


def frame(payload):
    return struct.pack("<I", len(payload)) + payload


def request(fields):
    return frame(json.dumps(fields, separators=(",", ":")).encode())


def split_frames(stream):
    frames = []
    while stream:
        assert len(stream) >= 4, f"cut length prefix: {stream!r}"
        (length,) = struct.unpack("<I", stream[:4])
        assert len(stream) >= 4 + length, f"cut frame of {length} bytes"
        frames.append(stream[4:4 + length])
        stream = stream[4 + length:]
    return frames


def shown(value, limit=2000):
    text = repr(value)
    return text if len(text) <= limit else f"{text[:limit]}... ({len(text)} characters)"


def expect(actual, wanted, what):
    assert actual == wanted, f"{what}:\n  got    {shown(actual)}\n  wanted {shown(wanted)}"


def verdict_of(report, needle):
    """The marker of the first check line of a --diagnose report containing needle."""
    for line in report.splitlines():
        if line and not line.startswith(" ") and needle in line:
            return line.split(" ", 1)[0]
    return "absent"


class Suite:
    """Runs named checks one after the other; a failing check is reported and the next
    one runs."""

    def __init__(self):
        self.passed = 0
        self.failed = 0

    def case(self, name, check):
        started = time.monotonic()
        try:
            check()
        except AssertionError as error:
            self.failed += 1
            print(f"FAIL {name}: {error}")
            return
        except Exception:
            self.failed += 1
            print(f"FAIL {name}:\n{traceback.format_exc()}")
            return
        self.passed += 1
        print(f"ok   {name} ({time.monotonic() - started:.1f} s)")
