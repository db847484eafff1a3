#!/usr/bin/env python3
"""Signing through the real Belgian eID middleware on the virtual card, for information:
the bridge started per request (signChallenge, the PIN typed into the middleware's
dialog as soon as it is up) against OpenSC's pkcs11-tool --sign through the same
middleware (the PIN on its command line, so no dialog), both whole processes.

usage: beid_signing.py BRIDGE BUILD_TREE [ROUNDS]
Needs what the beid tests need (tests/beid): root, pcscd, vpcd, Xvfb, the middleware's
source in VORNALT_BEID_MW_SOURCE (built once per build tree). Prints one table per
card generation: minimum, median and maximum in milliseconds.
"""
import hashlib
import os
import statistics
import subprocess
import sys
import tempfile
import time

HERE = os.path.dirname(os.path.abspath(__file__))
TESTS = os.path.join(HERE, "..", "tests", "beid")
sys.path.insert(0, TESTS)
import beid_test  # noqa: E402


def bridge_round(stack, challenge):
    """Milliseconds: the whole request; the same without the time the PIN dialog stood
    on the screen (from found to gone: the person's share); and from the request to the
    dialog found on the screen."""
    bridge = stack.bridge()
    start = time.monotonic()
    request = bridge.send("signChallenge", challenge=challenge, origin=beid_test.ORIGIN)
    window = stack.wait_window(beid_test.PIN_DIALOG)
    shown = time.monotonic()
    beid_test.type_pin(stack, window, beid_test.PIN)
    gone = time.monotonic()
    answer = bridge.receive(request)
    end = time.monotonic()
    bridge.close()
    beid_test.check(answer.get("ok") is True, f"signChallenge: {answer}")
    return (end - start) * 1000, (end - start - (gone - shown)) * 1000, (shown - start) * 1000


def pkcs11_tool_round(stack, card, work):
    digest = os.path.join(work, "input.bin")
    with open(digest, "wb") as out:
        out.write(os.urandom(32) if card.generation == "rsa" else os.urandom(48))
    mechanism = "SHA256-RSA-PKCS" if card.generation == "rsa" else "ECDSA"
    start = time.monotonic()
    done = subprocess.run(["pkcs11-tool", "--module", stack.middleware, "--login", "--pin",
                           beid_test.PIN, "--sign", "--mechanism", mechanism, "--id",
                           (2).to_bytes(8, "little").hex(), "-i", digest, "-o", os.path.join(work, "sig.bin")],
                          env=stack.bridge_env(), capture_output=True, text=True)
    end = time.monotonic()
    beid_test.check(done.returncode == 0, f"pkcs11-tool --sign: {done.stderr}")
    return (end - start) * 1000


def row(name, samples):
    return (f"| {name} | {min(samples):.0f} | {statistics.median(samples):.0f} | "
            f"{max(samples):.0f} | ms |")


def main(argv):
    if len(argv) not in (3, 4):
        print(__doc__, file=sys.stderr)
        return 2
    bridge_path, build_tree = argv[1], os.path.abspath(argv[2])
    rounds = int(argv[3]) if len(argv) == 4 else 10
    try:
        middleware = beid_test.build_middleware(
            os.path.join(HERE, "..", "scripts", "build-beid-middleware.sh"), build_tree)
    except beid_test.Skip as skipped:
        print(f"not measured: {skipped}")
        return 0
    shim = os.path.join(build_tree, "tests", "pcsc", "nodelay_shim.so")
    if not os.path.exists(shim):
        subprocess.run(["cc", "-shared", "-fPIC", "-O2", "-o", shim,
                        os.path.join(HERE, "..", "tests", "pcsc", "nodelay_shim.c"), "-ldl"],
                       check=True)
    for generation in ("rsa", "ec"):
        with tempfile.TemporaryDirectory(prefix="vornalt-beid-bench-") as work:
            stack = beid_test.Stack(work, dict(
                bridge=os.path.abspath(bridge_path), shim=shim, pcscd="/usr/sbin/pcscd",
                node="node", middleware=middleware,
                cards=os.path.join(build_tree, "beid-cards")))
            try:
                stack.start()
                card = stack.insert(0, generation)
                stack.wait_for_status(True)
                whole, machine, to_dialog, tool = [], [], [], []
                for i in range(rounds):  # interleaved, so that load hits both alike
                    challenge = hashlib.sha256(f"bench {i}".encode()).hexdigest()
                    total, without_dialog, until_dialog = bridge_round(stack, challenge)
                    whole.append(total)
                    machine.append(without_dialog)
                    to_dialog.append(until_dialog)
                    tool.append(pkcs11_tool_round(stack, card, work))
            finally:
                stack.close()
        ratio = statistics.median(machine) / statistics.median(tool)
        print(f"\nsigning, {generation} card ({rounds} rounds; load average "
              f"{os.getloadavg()[0]:.2f}):\n")
        print("| measured | min | median | max | unit |\n|---|---:|---:|---:|---|")
        print(row("bridge per request, PIN typed into the dialog", whole))
        print(row("the same, less the time the dialog stood on screen", machine))
        print(row("of which: from the request to the PIN dialog on screen", to_dialog))
        print(row("pkcs11-tool --sign --pin, whole process", tool))
        print(f"\nbridge (less the dialog on screen) / pkcs11-tool: {ratio:.2f}x")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
