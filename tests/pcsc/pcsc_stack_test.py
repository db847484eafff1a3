#!/usr/bin/env python3
"""The bridge against OpenSC over a real PC/SC stack: Debian's pcscd in the foreground,
the vpcd reader driver and the vicc card emulator (an ISO 7816 card that OpenSC does
not recognise), all started and stopped here while one bridge process keeps serving.

usage: pcsc_stack_test.py BRIDGE NODELAY_SHIM PCSCD
Exit status 0 when every check passed, 1 when one failed, 77 (skipped) when a pcscd
this test did not start is running: pcscd's socket path is fixed, so there can be one.
"""
import glob
import os
import signal
import subprocess
import sys
import tempfile
import time

sys.path.insert(0, os.path.join(os.path.dirname(os.path.abspath(__file__)), "..", "support"))
from pcsc_stack import (PCSCD_SOCKET, READERS, Bridge, Failure, Skip, check,  # noqa: E402
                        die_with_parent, exit_status, free_port_pair, launch_pcscd, stop,
                        wait_until_ready, write_vpcd_config)

POLL_SECONDS = 0.4
CHALLENGE = "11" * 32
NOT_RECOGNIZED = ("the eID middleware does not recognize the card on any interface "
                  "(Virtual PCD 00 00: Function::GetTokenInfo: PKCS11 error: The Cryptoki "
                  "library and/or slot does not recognize the token in the slot.). ")
NO_CARD = {"ok": False, "error": "no eID card in the reader", "code": "no-card"}


def opensc_module():
    """Where distributions put OpenSC's module: the multiarch folders first."""
    for folder in sorted(glob.glob("/usr/lib/*-linux-gnu")) + ["/usr/lib64", "/usr/lib"]:
        for candidate in ("opensc-pkcs11.so", "pkcs11/opensc-pkcs11.so"):
            if os.path.exists(os.path.join(folder, candidate)):
                return os.path.join(folder, candidate)
    raise Failure("opensc-pkcs11.so not found: install opensc")


def interpreter_of(script):
    with open(script, "rb") as text:
        line = text.readline().decode().strip()
    check(line.startswith("#!"), f"{script} has no interpreter line")
    return line[2:].split()


class Stack:
    """pcscd with a private vpcd reader configuration, and the vicc emulator."""

    def __init__(self, work, nodelay_shim, pcscd):
        self.work = work
        self.nodelay_shim = nodelay_shim
        self.pcscd_path = pcscd
        self.port = free_port_pair()
        self.pcscd = None
        self.vicc = None
        self.conf = write_vpcd_config(work, self.port)
        self.vicc_command = self._vicc_command()

    def _vicc_command(self):
        vicc = "/usr/bin/vicc"
        check(os.path.exists(vicc), "vicc not found: install vsmartcard-vpicc")
        python = interpreter_of(vicc)
        # Debian installs the emulator's package outside the interpreter's path, and
        # it imports Crypto, which Debian ships as Cryptodome.
        found = subprocess.run(
            python + ["-c", "import os, Cryptodome; print(os.path.dirname(Cryptodome.__file__))"],
            capture_output=True, text=True)
        check(found.returncode == 0, "Cryptodome not found: install python3-pycryptodome")
        shim = os.path.join(self.work, "python-shim")
        os.mkdir(shim)
        os.symlink(found.stdout.strip(), os.path.join(shim, "Crypto"))
        self.vicc_path = os.pathsep.join(
            [shim, "/usr/lib/python3/site-packages/virtualsmartcard"])
        return python + [vicc, "--type", "iso7816", "--hostname", "127.0.0.1", "--port",
                         str(self.port)]

    def start_pcscd(self):
        log_path = os.path.join(self.work, "pcscd.log")
        self.pcscd = launch_pcscd(self.pcscd_path, self.conf, self.nodelay_shim, log_path)
        wait_until_ready(self.pcscd, log_path)

    def stop_pcscd(self):
        stop(self.pcscd)
        self.pcscd = None

    def start_vicc(self):
        env = dict(os.environ, PYTHONPATH=self.vicc_path)
        with open(os.path.join(self.work, "vicc.log"), "ab") as log:
            self.vicc = subprocess.Popen(self.vicc_command, stdin=subprocess.DEVNULL, stdout=log,
                                         stderr=subprocess.STDOUT, env=env,
                                         preexec_fn=die_with_parent)

    def stop_vicc(self, sig=signal.SIGTERM):
        stop(self.vicc, sig)
        self.vicc = None

    def close(self):
        self.stop_vicc(signal.SIGKILL)
        self.stop_pcscd()

    def print_logs(self):
        for name in ("pcscd.log", "vicc.log"):
            try:
                with open(os.path.join(self.work, name), errors="replace") as log:
                    lines = log.readlines()[-30:]
            except OSError:
                continue
            print(f"--- last lines of {name}:\n" + "".join(lines), file=sys.stderr)


def status(readers, card_present):
    return {"ok": True, "bridgeVersion": "0.1.7", "middleware": "beid", "readers": readers,
            "cardPresent": card_present}


def card_requests(bridge):
    """readIdentity, readBundle and signChallenge, each answered."""
    return {
        "readIdentity": bridge.ask("readIdentity"),
        "readBundle": bridge.ask("readBundle"),
        "signChallenge": bridge.ask("signChallenge", challenge=CHALLENGE),
    }


def wait_for_status(bridge, expected, what):
    """Asks for the status every POLL_SECONDS until it is `expected`; gives the seconds."""
    start = time.monotonic()
    answer = None
    while time.monotonic() - start < 15:
        answer = bridge.ask("status")
        if answer == expected:
            return time.monotonic() - start
        time.sleep(POLL_SECONDS)
    raise Failure(f"{what}: status still {answer}, expected {expected}")


def expect_unrecognised_card(bridge):
    """The card is in: status says so, and every card request says why it cannot be used."""
    check(bridge.ask("status") == status(READERS, True), "status after inserting")
    for request_type, answer in card_requests(bridge).items():
        check(answer.get("code") == "token-not-recognized" and
              answer.get("error", "").startswith(NOT_RECOGNIZED),
              f"{request_type} with an unrecognised card in the reader: {answer}")


def run(bridge_path, nodelay_shim, pcscd):
    if os.geteuid() != 0:
        raise Skip("pcscd needs root to create " + PCSCD_SOCKET)
    with tempfile.TemporaryDirectory(prefix="vornalt-pcsc-") as work:
        opensc_conf = os.path.join(work, "opensc.conf")
        with open(opensc_conf, "w") as conf:
            conf.write("app default {\n}\n")
        env = dict(os.environ, VORNALT_BEID_LIB=opensc_module(), OPENSC_CONF=opensc_conf)
        for name in ("VORNALT_BRIDGE_MOCK", "PCSCLITE_CSOCK_NAME", "DISPLAY", "WAYLAND_DISPLAY"):
            env.pop(name, None)

        stack = Stack(work, nodelay_shim, pcscd)
        bridge = None
        try:
            stack.start_pcscd()
            bridge = Bridge(bridge_path, env, answer_seconds=20, finish_seconds=20)
            checks(bridge, stack)
            code, err = bridge.finish()
            check(code == 0 and err == "", f"the bridge ended with {code}, stderr {err!r}")
        except Failure:
            stack.print_logs()
            raise
        finally:
            if bridge is not None:
                bridge.close()
            stack.close()


def checks(bridge, stack):
    # The readers are listed by name; with no card, every card request says so.
    wait_for_status(bridge, status(READERS, False), "readers without a card")
    for request_type, answer in card_requests(bridge).items():
        check(answer == NO_CARD, f"{request_type} without a card: {answer}")

    # The emulator connects: the card is in, though OpenSC does not recognise it.
    stack.start_vicc()
    took = wait_for_status(bridge, status(READERS, True), "card inserted")
    print(f"card seen {took:.1f} s after the emulator started")
    expect_unrecognised_card(bridge)

    # It disconnects: the card is out again.
    stack.stop_vicc()
    wait_for_status(bridge, status(READERS, False), "card removed")
    check(bridge.ask("readIdentity") == NO_CARD, "readIdentity after removing")

    # The emulator disappears while a request is using the card, at moments spread
    # over the time such a request takes.
    stack.start_vicc()
    wait_for_status(bridge, status(READERS, True), "card inserted again")
    start = time.monotonic()
    bridge.ask("readBundle")
    request_seconds = time.monotonic() - start
    print(f"readBundle took {request_seconds:.2f} s")
    for fraction in (0.1, 0.3, 0.5, 0.7, 0.9):
        delay = round(request_seconds * fraction, 3)
        if stack.vicc is None:
            stack.start_vicc()
            wait_for_status(bridge, status(READERS, True), "card inserted again")
        request_id = bridge.send("readBundle")
        time.sleep(delay)
        stack.stop_vicc(signal.SIGKILL)
        answer = bridge.receive(request_id)
        check(answer.get("ok") is False and
              answer.get("code") in ("token-not-recognized", "no-card", "session"),
              f"readBundle with the card pulled after {delay} s: {answer}")
        print(f"card pulled {delay} s into a request: {answer['code']}")
        wait_for_status(bridge, status(READERS, False), "card pulled")

    # pcscd stops with the card in, and comes back: the bridge serves throughout.
    stack.start_vicc()
    wait_for_status(bridge, status(READERS, True), "card inserted before pcscd stops")
    stack.stop_pcscd()
    check(bridge.ask("status") == status([], False), "status without pcscd")
    for request_type, answer in card_requests(bridge).items():
        check(answer == NO_CARD, f"{request_type} without pcscd: {answer}")
    stack.stop_vicc(signal.SIGKILL)
    stack.start_pcscd()
    stack.start_vicc()
    wait_for_status(bridge, status(READERS, True), "card after pcscd came back")
    expect_unrecognised_card(bridge)


def main():
    if len(sys.argv) != 4:
        print(__doc__, file=sys.stderr)
        return 2
    # ctest's time-out sends SIGTERM: leave through the clean-up paths.
    signal.signal(signal.SIGTERM, lambda *_: sys.exit(1))
    return exit_status(lambda: run(*sys.argv[1:]), "pcsc stack: every check passed")


if __name__ == "__main__":
    sys.exit(main())
