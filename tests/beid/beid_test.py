#!/usr/bin/env python3
"""The bridge against the Belgian eID middleware itself, built from its source, on the
virtual Belgian eID card of virtual_card.py, over Debian's pcscd with two vpcd readers.
The middleware's own GTK PIN dialog and the bridge's zenity confirmation are shown on
Xvfb and answered with xdotool, as a user would.

usage: beid_test.py CASE BRIDGE NODELAY_SHIM PCSCD BUILD_SCRIPT BUILD_TREE NODE
CASE is one of the names in CASES. Exit status 0 when every check passed, 1 when one
failed, 77 (skipped) when the middleware's source is not given (the build script says
where to get it), or pcscd's one socket is taken by a pcscd this test did not start.
"""
import base64
import hashlib
import json
import os
import signal
import subprocess
import sys
import tempfile
import threading
import time

HERE = os.path.dirname(os.path.abspath(__file__))
sys.path.insert(0, os.path.join(HERE, "..", "support"))
from pcsc_stack import Bridge as PipedBridge  # noqa: E402
from pcsc_stack import (PCSCD_SOCKET, READERS, SKIPPED, Failure, Skip, check,  # noqa: E402
                        die_with_parent, free_port_pair, launch_pcscd, stop,
                        exit_status, wait_until_ready, write_vpcd_config)
from x_display import XDisplay, XDisplayUnavailable  # noqa: E402

PIN = "4711"
WRONG_PIN = "1111"
ORIGIN = "https://recovery.vornalt.app"
# The titles of the middleware's PIN dialog, its notice after a wrong PIN, and the
# bridge's confirmation of a recovery (English: the tests run in C.UTF-8).
PIN_DIALOG = "beID: PIN Code Required"
BAD_PIN_DIALOG = "beID: Incorrect PIN Code"
CONFIRMATION = "Vornalt: Start recovery"
NO_CARD = {"ok": False, "error": "no eID card in the reader", "code": "no-card"}
SEAL_INFO_LABEL = b"vornalt::recovery::reply::v1"
FUNCTION_FAILED = (
    "The requested function could not be performed, but detailed information about why "
    "not is not available in this error return.  If the failed function uses a session, it "
    "is possible that the CK_SESSION_INFO structure that can be obtained by calling "
    "C_GetSessionInfo will hold useful information about what happened in its ulDeviceError "
    "field.  In any event, although the function call failed, the situation is not "
    "necessarily totally hopeless, as it is likely to be when CKR_GENERAL_ERROR is returned.  "
    "Depending on what the root cause of the error actually was, it is possible that an "
    "attempt to make the exact same function call again would succeed.")
TOKEN_NOT_PRESENT = ("The token was not present in its slot at the time that the function "
                     "was invoked.")
GENERAL_ERROR = ("Some horrible, unrecoverable error has occurred.  In the worst case, it is "
                 "possible that the function only partially succeeded, and that the computer "
                 "and/or token is in an inconsistent state.")

# What the middleware makes of the card, besides one data object per card file: the
# identity and address files' fields, each under its own label (a field with an empty
# value makes an empty object, which the bridge leaves out), and pieces of the card
# data, the ATR and the token information.
FILE_OBJECTS = {"DATA_FILE": "identity", "ADDRESS_FILE": "address", "PHOTO_FILE": "photo.jpg",
                "CERT_RN_FILE": "rrn.der", "SIGN_DATA_FILE": "identity-signature",
                "SIGN_ADDRESS_FILE": "address-signature"}
IDENTITY_FIELDS = {
    0x01: "card_number", 0x02: "chip_number", 0x03: "validity_begin_date",
    0x04: "validity_end_date", 0x05: "issuing_municipality", 0x06: "national_number",
    0x07: "surname", 0x08: "firstnames", 0x09: "first_letter_of_third_given_name",
    0x0A: "nationality", 0x0B: "location_of_birth", 0x0C: "date_of_birth", 0x0D: "gender",
    0x0E: "nobility", 0x0F: "document_type", 0x10: "special_status", 0x11: "photo_hash",
    0x1A: "basic_key_hash"}
ADDRESS_FIELDS = {0x01: "address_street_and_number", 0x02: "address_zip",
                  0x03: "address_municipality"}
# (label, offset, length) in the card data of GET CARD DATA.
CARD_DATA_FIELDS = [
    ("carddata_serialnumber", 0, 16), ("carddata_comp_code", 16, 1),
    ("carddata_os_number", 17, 1), ("carddata_os_version", 18, 1),
    ("carddata_soft_mask_number", 19, 1), ("carddata_soft_mask_version", 20, 1),
    ("carddata_appl_version", 21, 1), ("carddata_glob_os_version", 22, 2),
    ("carddata_appl_int_version", 24, 1), ("carddata_pkcs1_support", 25, 1),
    ("carddata_key_exchange_version", 26, 1), ("carddata_appl_lifecycle", 27, 1)]
TOKENINFO_FIELDS = ["tokeninfo_graph_perso_version", "tokeninfo_elec_perso_version",
                    "tokeninfo_elec_perso_int_version"]


def b64(data):
    return base64.b64encode(data).decode()


def children_of(pid):
    """The pids of a process's children, from /proc."""
    found = []
    try:
        for task in os.listdir(f"/proc/{pid}/task"):
            with open(f"/proc/{pid}/task/{task}/children") as listed:
                found += [int(child) for child in listed.read().split()]
    except OSError:
        pass
    return found


class Card:
    """What the virtual card wrote into its folder."""

    def __init__(self, folder):
        self.folder = folder
        with open(os.path.join(folder, "card.json")) as described:
            self.description = json.load(described)
        self.generation = self.description["generation"]
        self.pin = self.description["pin"]

    def file(self, name):
        with open(os.path.join(self.folder, name), "rb") as content:
            return content.read()

    def tries_left(self):
        with open(os.path.join(self.folder, "pin-tries-left")) as tries:
            return int(tries.read())

    def chain(self):
        return [b64(self.file(name)) for name in ("authentication.der", "ca.der", "root.der")]


class Stack:
    """pcscd with two vpcd readers, virtual cards to put into them, an X display, and
    every process the test starts, each stopped by its pid at the end."""

    def __init__(self, work, args):
        self.work = work
        self.bridge_path = args["bridge"]
        self.nodelay_shim = args["shim"]
        self.pcscd_path = args["pcscd"]
        self.node = args["node"]
        self.middleware = args["middleware"]
        self.cards_folder = args["cards"]
        self.port = free_port_pair()
        self.children = []
        self.cards = {}
        self.x = XDisplay()

    def start_child(self, argv, log_name, env, stdout=None):
        log = open(os.path.join(self.work, log_name), "ab")
        process = subprocess.Popen(argv, stdin=subprocess.DEVNULL,
                                   stdout=stdout if stdout is not None else log,
                                   stderr=log, env=env, preexec_fn=die_with_parent)
        log.close()
        self.children.append(process)
        return process

    def start(self):
        try:
            self.x.__enter__()
        except XDisplayUnavailable as unavailable:
            raise Skip(f"no X display for the dialogs: {unavailable}")
        self.start_pcscd()

    def start_pcscd(self):
        conf = write_vpcd_config(self.work, self.port)
        log_path = os.path.join(self.work, "pcscd.log")
        self.pcscd = launch_pcscd(self.pcscd_path, conf, self.nodelay_shim, log_path)
        self.children.append(self.pcscd)
        wait_until_ready(self.pcscd, log_path)

    def log(self, name):
        try:
            with open(os.path.join(self.work, name), errors="replace") as log:
                return log.read()
        except OSError:
            return ""

    def insert(self, reader, generation="rsa", seed="beid", pin=PIN):
        """Starts a virtual card in the reader; gives what it wrote once it serves."""
        # Kept in the build tree: the same seed gives the same card, without the seconds
        # its keys take to generate.
        folder = os.path.join(self.cards_folder, f"{generation}-{seed}")
        process = self.start_child(
            ["/usr/bin/python3", os.path.join(HERE, "virtual_card.py"), "--pin", pin,
             "--generation", generation, "--seed", seed, "--port", str(self.port + reader),
             folder], f"card-{reader}.log", None, stdout=subprocess.PIPE)
        line = process.stdout.readline().decode()
        process.stdout.close()
        check(line.startswith("serving"), f"the virtual card did not start: {line!r}\n"
              + self.log(f"card-{reader}.log"))
        self.cards[reader] = process
        return Card(folder)

    def remove(self, reader):
        stop(self.cards.pop(reader))

    def windows(self, title):
        """The visible windows with exactly that title."""
        found = subprocess.run(["xdotool", "search", "--onlyvisible", "--name", f"^{title}$"],
                               env=self.x.environment(), capture_output=True, text=True)
        return found.stdout.split()

    def wait_window(self, title, seconds=30):
        return self.x.wait_for_window(name=title, timeout=seconds)

    def wait_gone(self, title, seconds=30):
        deadline = time.monotonic() + seconds
        while self.windows(title):
            check(time.monotonic() < deadline, f"the window {title!r} stayed open")
            time.sleep(0.1)

    def bridge_env(self):
        env = self.x.environment()
        for name in ("VORNALT_BRIDGE_MOCK", "VORNALT_BRIDGE_MOCK_CONFIRM", "PCSCLITE_CSOCK_NAME"):
            env.pop(name, None)
        home = os.path.join(self.work, "home")
        os.makedirs(home, exist_ok=True)
        env.update(VORNALT_BEID_LIB=self.middleware, HOME=home, LC_ALL="C.UTF-8", LANG="C.UTF-8",
                   LANGUAGE="")
        return env

    def bridge(self):
        return Bridge(self, self.bridge_path, self.bridge_env())

    def ask(self, request_type, **fields):
        """One request to a bridge of its own, as the browser sends it."""
        bridge = self.bridge()
        try:
            answer = bridge.ask(request_type, **fields)
            code, err = bridge.finish()
            check(code == 0 and bridge_lines(err) == [],
                  f"the bridge ended with {code}, stderr {err!r}")
            return answer
        finally:
            bridge.close()

    def wait_for_status(self, card_present):
        expected = {"ok": True, "bridgeVersion": "0.1.7", "middleware": "beid",
                    "readers": READERS, "cardPresent": card_present}
        deadline = time.monotonic() + 20
        answer = None
        while time.monotonic() < deadline:
            answer = self.ask("status")
            if answer == expected:
                return
            time.sleep(0.3)
        raise Failure(f"status still {answer}, expected {expected}")

    def close(self):
        for process in reversed(self.children):
            stop(process, signal.SIGKILL)
        self.x.stop()

    def print_logs(self):
        for name in sorted(os.listdir(self.work)):
            if name.endswith(".log"):
                lines = self.log(name).splitlines()[-25:]
                print(f"--- last lines of {name}:\n" + "\n".join(lines), file=sys.stderr)


class Bridge(PipedBridge):
    """The bridge on pipes, stopped with the stack's other children."""

    def __init__(self, stack, path, env):
        super().__init__(path, env, answer_seconds=60, finish_seconds=30)
        stack.children.append(self.process)


# ---- checks shared by the cases ----

# What the middleware's dialog launcher writes on the bridge's standard error, from the
# child it forks for the PIN dialog, before that child runs the dialog.
MIDDLEWARE_DIALOG_LINES = ("sdialog_call_modal: ", "call_dialog_result: ")


def bridge_lines(stderr):
    """The lines of the bridge's standard error that are not the middleware's."""
    return [line for line in stderr.splitlines()
            if not line.startswith(MIDDLEWARE_DIALOG_LINES)]


def tlv_fields(data):
    fields, at = {}, 0
    while at + 1 < len(data):
        tag, length = data[at], data[at + 1]
        fields[tag] = data[at + 2:at + 2 + length]
        at += 2 + length
    return fields


def expected_data_objects(card):
    """Every data object the middleware shows for the card, as the bridge lists them."""
    objects = {label: card.file(name) for label, name in FILE_OBJECTS.items()}
    if card.generation == "ec":
        objects["BASIC_KEY_FILE"] = card.file("basic-key")
    for tag, value in tlv_fields(card.file("identity")).items():
        objects[IDENTITY_FIELDS[tag]] = value
    for tag, value in tlv_fields(card.file("address")).items():
        objects[ADDRESS_FIELDS[tag]] = value
    card_data = bytes.fromhex(card.description["cardData"])
    if card.generation == "ec":  # applet 1.8's longer card data ends with the PIN counter
        card_data += bytes([card.tries_left(), 0, 0])
        objects["carddata_pin_counter"] = card_data[28:29]
    objects["CARD_DATA"] = card_data
    objects["ATR"] = bytes.fromhex(card.description["atr"])
    for label, offset, length in CARD_DATA_FIELDS:
        objects[label] = card_data[offset:offset + length]
    tokeninfo = card.file("tokeninfo")
    perso = tokeninfo[tokeninfo[1] + 2 - 4:tokeninfo[1] + 2]
    objects["perso_versions"] = perso
    for i, label in enumerate(TOKENINFO_FIELDS):
        objects[label] = perso[i:i + 1]
    # Objects with an empty value are left out of a bundle.
    return {label: b64(value) for label, value in sorted(objects.items()) if value}


def identity_of(card):
    """readIdentity through the middleware: the photo, and no names (they stay on the card,
    inside the identity file)."""
    return {"ok": True, "identity": {}, "photoB64": b64(card.file("photo.jpg"))}


def check_bundle(answer, card, what):
    check(answer.get("ok") is True, f"{what}: {answer}")
    expected = expected_data_objects(card)
    got = answer.get("dataObjects", {})
    check(sorted(got) == sorted(expected),
          f"{what}: data objects {sorted(got)}, expected {sorted(expected)}")
    for label, value in expected.items():
        check(got[label] == value, f"{what}: {label} is {got[label]!r}, the card holds {value!r}")
    check(answer.get("certChain") == card.chain(),
          f"{what}: the chain is not Authentication, CA, Root as on the card")
    check(answer.get("photoB64") == b64(card.file("photo.jpg")), f"{what}: photo differs")
    check(sorted(answer) == ["certChain", "dataObjects", "ok", "photoB64"],
          f"{what}: members {sorted(answer)}")


def openssl_verify(card, message, signature, alg, work, certificate="authentication.der"):
    """The signature checked by openssl against one of the card's certificates (the
    Authentication certificate unless named)."""
    digest = {"sha256-rsa-pkcs1v15": "-sha256", "ecdsa-sha256": "-sha256",
              "ecdsa-sha384": "-sha384"}[alg]
    paths = {name: os.path.join(work, f"verify-{os.getpid()}-{threading.get_ident()}.{name}")
             for name in ("pub", "msg", "sig")}
    key = subprocess.run(["openssl", "x509", "-inform", "DER", "-in",
                          os.path.join(card.folder, certificate), "-pubkey", "-noout"],
                         capture_output=True, check=True).stdout
    for name, content in (("pub", key), ("msg", message), ("sig", signature)):
        with open(paths[name], "wb") as out:
            out.write(content)
    done = subprocess.run(["openssl", "dgst", digest, "-verify", paths["pub"], "-signature",
                           paths["sig"], paths["msg"]], capture_output=True, text=True)
    return done.returncode == 0 and "Verified OK" in done.stdout


def check_signature(answer, card, challenge_hex, work, what):
    check(answer.get("ok") is True, f"{what}: {answer}")
    wanted_alg = "sha256-rsa-pkcs1v15" if card.generation == "rsa" else "ecdsa-sha384"
    check(answer.get("alg") == wanted_alg, f"{what}: alg {answer.get('alg')}, not {wanted_alg}")
    check(answer.get("signedChallenge") == challenge_hex, f"{what}: signedChallenge differs")
    check(answer.get("certChain") == card.chain(), f"{what}: chain differs")
    check(openssl_verify(card, bytes.fromhex(challenge_hex), bytes.fromhex(answer["signature"]),
                         answer["alg"], work),
          f"{what}: openssl does not verify the signature with the Authentication certificate")


def type_pin(stack, window, pin):
    """Types the PIN into that PIN dialog and presses OK (Return), clearing what is in it
    first. When another dialog comes up meanwhile and takes the focus, some keys go there:
    then the dialog stays open and gets the PIN again."""
    for _ in range(3):
        stack.x.press(window, *["BackSpace"] * 12, *list(pin), "Return")
        deadline = time.monotonic() + 10  # a busy machine may take its time to close it
        while time.monotonic() < deadline:
            if window not in stack.windows(PIN_DIALOG):
                return
            time.sleep(0.1)
    raise Failure("the PIN dialog stayed open after the PIN was typed three times")


def enter_pin(stack, pin, seconds=30):
    """Types the PIN into the middleware's dialog once it is up."""
    window = stack.wait_window(PIN_DIALOG, seconds)
    type_pin(stack, window, pin)
    return window


def cancel_pin(stack):
    window = stack.wait_window(PIN_DIALOG)
    stack.x.press(window, "alt+c")


def acknowledge_bad_pin(stack):
    window = stack.wait_window(BAD_PIN_DIALOG)
    stack.x.press(window, "Return")


def sign_with_pin(stack, bridge, challenge_hex, answer_dialog):
    request = bridge.send("signChallenge", challenge=challenge_hex, origin=ORIGIN)
    answer_dialog()
    return bridge.receive(request)


# ---- the cases ----

def case_status(stack):
    # No card: both readers, nothing present, and a card request says so.
    stack.wait_for_status(False)
    check(stack.ask("readIdentity") == NO_CARD, "readIdentity without a card")
    # A card in the second reader only: present, and read from that reader.
    card = stack.insert(1)
    stack.wait_for_status(True)
    answer = stack.ask("readIdentity")
    check(answer == identity_of(card), f"readIdentity from the second reader: {answer}")
    # Both readers, then out again.
    stack.insert(0, seed="other")
    stack.wait_for_status(True)
    stack.remove(1)
    stack.remove(0)
    stack.wait_for_status(False)


def case_read(stack, generation):
    card = stack.insert(0, generation)
    stack.wait_for_status(True)
    answer = stack.ask("readIdentity")
    check(answer == identity_of(card), f"readIdentity: {answer}")
    check_bundle(stack.ask("readBundle"), card, "readBundle")


def case_sign(stack, generation):
    card = stack.insert(0, generation)
    stack.wait_for_status(True)
    bridge = stack.bridge()
    challenge = hashlib.sha256(f"sign {generation}".encode()).hexdigest()
    answer = sign_with_pin(stack, bridge, challenge, lambda: enter_pin(stack, PIN))
    check_signature(answer, card, challenge, stack.work, f"signChallenge ({generation})")
    check(card.tries_left() == 3, "the PIN counter moved on a right PIN")
    # The same bridge serves the next request: the bundle, unchanged by the signing.
    check_bundle(bridge.ask("readBundle"), card, "readBundle after signing")
    bridge.close()


def case_pin_outcomes(stack):
    card = stack.insert(0, "rsa")
    stack.wait_for_status(True)
    challenge = "ab" * 32

    def wrong_pin():
        enter_pin(stack, WRONG_PIN)
        acknowledge_bad_pin(stack)  # the middleware's own notice, with the tries left

    for tries_left in (2, 1):
        bridge = stack.bridge()
        answer = sign_with_pin(stack, bridge, challenge, wrong_pin)
        bridge.close()
        check(answer.get("code") == "pin-incorrect" and
              answer.get("error", "").startswith("PIN authentication failed: Function::Login: "),
              f"a wrong PIN: {answer}")
        check(card.tries_left() == tries_left,
              f"the card's counter is {card.tries_left()}, not {tries_left}")

    # Cancel: the middleware's GTK dialog hands the middleware the text CANCEL as if it
    # were the PIN, which the middleware refuses as a malformed PIN with
    # CKR_FUNCTION_FAILED, not CKR_FUNCTION_CANCELED: the bridge can only call it a
    # failed PIN entry. The card is not asked.
    bridge = stack.bridge()
    answer = sign_with_pin(stack, bridge, challenge, lambda: cancel_pin(stack))
    check(answer == {"ok": False, "code": "pin-failed",
                     "error": "PIN authentication failed: Function::Login: PKCS11 error: "
                     + FUNCTION_FAILED}, f"Cancel in the PIN dialog: {answer}")
    check(card.tries_left() == 1, "Cancel changed the card's counter")
    # The same bridge goes on serving after the cancelled request.
    check(bridge.ask("readIdentity").get("ok") is True, "readIdentity after Cancel")
    bridge.close()

    bridge = stack.bridge()
    answer = sign_with_pin(stack, bridge, challenge, wrong_pin)
    check(answer.get("code") == "pin-blocked", f"the third wrong PIN: {answer}")
    check(card.tries_left() == 0, "the card is not blocked")
    # Blocked: the middleware still asks for the PIN first, then the card refuses it.
    answer = sign_with_pin(stack, bridge, challenge, wrong_pin)
    check(answer.get("code") == "pin-blocked", f"a PIN on a blocked card: {answer}")
    bridge.close()


def case_card_removed(stack):
    stack.insert(0, "rsa")
    stack.wait_for_status(True)
    bridge = stack.bridge()
    request = bridge.send("signChallenge", challenge="cd" * 32, origin=ORIGIN)
    window = stack.wait_window(PIN_DIALOG)
    stack.remove(0)
    stack.x.press(window, *list(PIN), "Return")
    answer = bridge.receive(request)
    # The middleware finds the card gone when it sends the PIN: CKR_TOKEN_NOT_PRESENT
    # once pcscd has seen the card go, CKR_GENERAL_ERROR when the card goes in the
    # middle of the middleware's own exchange with it (pcscd's "not transacted").
    check(answer in [{"ok": False, "code": "pin-failed",
                      "error": "PIN authentication failed: Function::Login: PKCS11 error: "
                      + reason} for reason in (TOKEN_NOT_PRESENT, GENERAL_ERROR)],
          f"signing with the card pulled out: {answer}")
    # The same bridge answers the next request: no card now.
    check(bridge.ask("readIdentity") == NO_CARD, "readIdentity after the card was pulled")
    bridge.close()
    # Put back, it signs again.
    card = stack.insert(0, "rsa")
    stack.wait_for_status(True)
    bridge = stack.bridge()
    answer = sign_with_pin(stack, bridge, "ef" * 32, lambda: enter_pin(stack, PIN))
    check_signature(answer, card, "ef" * 32, stack.work, "signChallenge after reinserting")
    bridge.close()


def case_no_display(stack):
    """A bridge started without a display: the middleware's PIN dialog cannot open, and
    the middleware takes that for an empty PIN, refused as malformed without asking the
    card: CKR_FUNCTION_FAILED, so pin-failed; the card's counter stays."""
    card = stack.insert(0, "rsa")
    stack.wait_for_status(True)
    env = stack.bridge_env()
    env.pop("DISPLAY")
    bridge = Bridge(stack, stack.bridge_path, env)
    answer = bridge.ask("signChallenge", challenge="56" * 32, origin=ORIGIN)
    check(answer == {"ok": False, "code": "pin-failed",
                     "error": "PIN authentication failed: Function::Login: PKCS11 error: "
                     + FUNCTION_FAILED}, f"signChallenge without a display: {answer}")
    check(card.tries_left() == 3, "the card was asked without a PIN")
    check(bridge.ask("readIdentity") == identity_of(card), "readIdentity after it")
    bridge.close()


def case_signature_key(stack):
    """The card's Signature key, which the bridge never uses, through OpenSC's
    pkcs11-tool and the middleware: after a login with the PIN, the middleware still
    asks for the PIN in its dialog before the signature, as the card wants the PIN right
    before each one with this key; the Authentication key needs no second PIN."""
    for generation in ("rsa", "ec"):
        card = stack.insert(0, generation)
        stack.wait_for_status(True)
        # pkcs11-tool picks a key by its CKA_ID, which the middleware makes of the
        # PKCS#15 key id as a native CK_ULONG: 2 for Authentication, 3 for Signature.
        for label, key_id, certificate, dialog in (
                ("Authentication", 2, "authentication.der", False),
                ("Signature", 3, "signature.der", True)):
            digest = hashlib.sha384 if generation == "ec" else hashlib.sha256
            data = os.path.join(stack.work, "data.bin")
            with open(data, "wb") as out:
                out.write(digest(b"signed with the Signature key").digest()
                          if generation == "ec" else b"signed with the Signature key")
            signature = os.path.join(stack.work, "signature.bin")
            tool = subprocess.Popen(
                ["pkcs11-tool", "--module", stack.middleware, "--login", "--pin", PIN,
                 "--sign", "--mechanism", "ECDSA" if generation == "ec" else "SHA256-RSA-PKCS",
                 "--signature-format", "openssl", "--id", key_id.to_bytes(8, "little").hex(),
                 "-i", data, "-o",
                 signature], env=stack.bridge_env(), stdin=subprocess.DEVNULL,
                stdout=subprocess.PIPE, stderr=subprocess.STDOUT, preexec_fn=die_with_parent)
            stack.children.append(tool)
            if dialog:
                enter_pin(stack, PIN)
            output = tool.communicate(timeout=60)[0].decode(errors="replace")
            check(tool.returncode == 0, f"pkcs11-tool --sign with {label} ({generation}): "
                  f"{output}")
            check(not stack.windows(PIN_DIALOG), f"a PIN dialog is up after {label}")
            with open(signature, "rb") as signed:
                verified = openssl_verify(card, b"signed with the Signature key",
                                          signed.read(), "ecdsa-sha384" if generation == "ec"
                                          else "sha256-rsa-pkcs1v15", stack.work,
                                          certificate)
            check(verified, f"openssl does not verify the {label} key's signature "
                  f"({generation})")
        stack.remove(0)
        stack.wait_for_status(False)


def case_recovery(stack, generation):
    from cryptography.hazmat.primitives.asymmetric.x25519 import X25519PrivateKey
    from cryptography.hazmat.primitives.serialization import (Encoding, NoEncryption,
                                                              PrivateFormat, PublicFormat)

    card = stack.insert(0, generation)
    stack.wait_for_status(True)
    phone = X25519PrivateKey.from_private_bytes(hashlib.sha256(b"phone").digest())
    phone_public = phone.public_key().public_bytes(Encoding.Raw, PublicFormat.Raw).hex()
    session = "5e" * 16
    request = {"op": 1, "did": "0a" * 16, "key": "03" * 32, "appAttestKeyId": "2a" * 32,
               "ephX25519Pub": phone_public, "pairingSessionId": session, "nonce": "0b" * 32,
               "challengeBlockHash": "0c" * 32, "origin": ORIGIN}
    bridge = stack.bridge()
    sent = bridge.send("recoveryChallenge", **request)
    confirmation = stack.wait_window(CONFIRMATION)
    stack.x.press(confirmation, "Tab", "Return")  # Cancel has the focus; OK is next
    enter_pin(stack, PIN)
    answer = bridge.receive(sent)
    bridge.close()
    check(sorted(answer) == ["ciphertext", "enc", "ok", "signedChallenge"], f"recovery: {answer}")

    private = phone.private_bytes(Encoding.Raw, PrivateFormat.Raw, NoEncryption()).hex()
    info = (SEAL_INFO_LABEL + bytes.fromhex(session)).hex()
    opened = subprocess.run(
        [stack.node, os.path.join(HERE, "..", "support", "hpke_open.mjs"), private, info,
         base64.b64decode(answer["enc"]).hex(), base64.b64decode(answer["ciphertext"]).hex()],
        capture_output=True, text=True)
    check(opened.returncode == 0, f"the seal does not open: {opened.stderr}")
    reply = json.loads(bytes.fromhex(opened.stdout.strip()))
    check(list(reply) == ["signature", "alg", "signedChallenge", "certChain", "evidence"],
          f"reply keys {list(reply)}")
    check(reply["signedChallenge"] == answer["signedChallenge"], "sealed challenge differs")
    check(reply["certChain"] == card.chain(), "sealed chain differs")
    check(reply["evidence"] == {"identity": b64(card.file("identity")),
                                "identitySig": b64(card.file("identity-signature")),
                                "rrnCert": b64(card.file("rrn.der")),
                                "photo": b64(card.file("photo.jpg"))},
          "the evidence is not the card's files")
    check_signature({"ok": True, "alg": reply["alg"], "signedChallenge": reply["signedChallenge"],
                     "certChain": reply["certChain"],
                     "signature": base64.b64decode(reply["signature"]).hex()},
                    card, answer["signedChallenge"], stack.work, f"recovery ({generation})")


def case_parallel(stack):
    card = stack.insert(0, "ec")
    stack.wait_for_status(True)
    results, errors = {}, []

    def run(name, request_type, fields):
        try:
            results[name] = stack.ask(request_type, **fields)
            print(f"{name} answered at {time.monotonic() - started:.1f} s")
        except Exception as error:  # reported below, with its name
            errors.append(f"{name}: {error!r}")

    threads = [threading.Thread(target=run, args=(f"bundle-{i}", "readBundle", {}))
               for i in range(8)]
    challenges = {f"sign-{i}": hashlib.sha256(f"parallel {i}".encode()).hexdigest()
                  for i in range(2)}
    threads += [threading.Thread(target=run, args=(name, "signChallenge",
                                                   {"challenge": value, "origin": ORIGIN}))
                for name, value in challenges.items()]
    started = time.monotonic()
    for thread in threads:
        thread.start()
    # A PIN dialog comes up per signing bridge, outside the middleware's card
    # transactions, so both are up at once: the PIN is typed into each only then, so that
    # no dialog coming up takes the focus from the one being typed into.
    deadline = time.monotonic() + 90
    while len(stack.windows(PIN_DIALOG)) < 2:
        check(time.monotonic() < deadline, f"PIN dialogs up: {stack.windows(PIN_DIALOG)}")
        time.sleep(0.2)
    print(f"both PIN dialogs up at {time.monotonic() - started:.1f} s")
    for window in stack.windows(PIN_DIALOG):
        type_pin(stack, window, PIN)
    for thread in threads:
        thread.join(120)
    check(not errors, "; ".join(errors))
    for i in range(8):
        check_bundle(results[f"bundle-{i}"], card, f"parallel readBundle {i}")
    for name, challenge in challenges.items():
        check_signature(results[name], card, challenge, stack.work, f"parallel {name}")


def case_killed_mid_signing(stack):
    card = stack.insert(0, "rsa")
    stack.wait_for_status(True)
    bridge = stack.bridge()
    bridge.send("signChallenge", challenge="12" * 32, origin=ORIGIN)
    stack.wait_window(PIN_DIALOG)
    dialogs = children_of(bridge.process.pid)
    check(dialogs, "the PIN dialog is not the bridge's child")
    bridge.process.kill()
    bridge.process.wait()
    for pid in dialogs:  # orphaned by the kill; stopped here, by pid
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass
    stack.wait_gone(PIN_DIALOG)
    # The next bridge reads and signs.
    check_bundle(stack.ask("readBundle"), card, "readBundle after a killed bridge")
    bridge = stack.bridge()
    answer = sign_with_pin(stack, bridge, "34" * 32, lambda: enter_pin(stack, PIN))
    check_signature(answer, card, "34" * 32, stack.work, "signChallenge after a killed bridge")
    bridge.close()


def diagnose(stack):
    done = subprocess.run([stack.bridge_path, "--diagnose"], env=stack.bridge_env(),
                          stdin=subprocess.DEVNULL, capture_output=True, text=True, timeout=60)
    return done.returncode, done.stdout + done.stderr


def line_of(report, needle):
    """The first check line of a --diagnose report that contains needle: (marker, text)."""
    for line in report.splitlines():
        if line and not line.startswith(" ") and needle in line:
            marker, _, text = line.partition(" ")
            return marker, text.strip()
    return None, None


def case_diagnose(stack):
    stack.wait_for_status(False)
    middleware = "C_GetInfo: Belgium Government, Belgium eID PKCS#11 interface v2, library 5.1"
    code, report = diagnose(stack)
    print(f"--- --diagnose without a card (exit {code}):\n{report}")
    check(line_of(report, middleware)[0] == "ok", "--diagnose does not name the middleware")
    for reader in READERS:
        check(line_of(report, f'reader "{reader}"') == ("-", f'reader "{reader}": no card'),
              f"--diagnose on {reader} without a card")
    check(line_of(report, "card: ")[0] == "PROBLEM" and "[no-card]" in report,
          "--diagnose does not say the card is missing")

    stack.insert(1, "ec")
    stack.wait_for_status(True)
    code, report = diagnose(stack)
    print(f"--- --diagnose with a card in the second reader (exit {code}):\n{report}")
    check(line_of(report, middleware)[0] == "ok", "--diagnose does not name the middleware")
    check(line_of(report, f'reader "{READERS[0]}"') == ("-", f'reader "{READERS[0]}": no card'),
          "--diagnose on the empty first reader")
    check(line_of(report, f'reader "{READERS[1]}"') ==
          ("ok", f'reader "{READERS[1]}": card present, token "BELPIC"'),
          "--diagnose does not see the card in the second reader")
    check(line_of(report, "card: ")[0] == "ok", "--diagnose opens no session on the card")


CASES = {
    "status": case_status,
    "read_rsa": lambda stack: case_read(stack, "rsa"),
    "read_ec": lambda stack: case_read(stack, "ec"),
    "sign_rsa": lambda stack: case_sign(stack, "rsa"),
    "sign_ec": lambda stack: case_sign(stack, "ec"),
    "pin_outcomes": case_pin_outcomes,
    "card_removed": case_card_removed,
    "no_display": case_no_display,
    "signature_key": case_signature_key,
    "recovery_rsa": lambda stack: case_recovery(stack, "rsa"),
    "recovery_ec": lambda stack: case_recovery(stack, "ec"),
    "parallel": case_parallel,
    "killed_mid_signing": case_killed_mid_signing,
    "diagnose": case_diagnose,
}


def build_middleware(script, build_tree):
    done = subprocess.run([script, build_tree], stdin=subprocess.DEVNULL, capture_output=True,
                          text=True)
    if done.returncode == SKIPPED:
        raise Skip(done.stderr.strip().removeprefix("SKIPPED: "))
    check(done.returncode == 0, f"the middleware did not build:\n{done.stderr}")
    library = os.path.join(done.stdout.strip().splitlines()[-1], "lib", "libbeidpkcs11.so")
    check(os.path.exists(library), f"{library} is missing after the build")
    return library


def run(case, bridge, shim, pcscd, script, build_tree, node):
    middleware = build_middleware(script, build_tree)
    if os.geteuid() != 0:
        raise Skip("pcscd needs root to create " + PCSCD_SOCKET)
    with tempfile.TemporaryDirectory(prefix=f"vornalt-beid-{case}-") as work:
        stack = Stack(work, dict(bridge=bridge, shim=shim, pcscd=pcscd, node=node,
                                 middleware=middleware,
                                 cards=os.path.join(build_tree, "beid-cards")))
        try:
            stack.start()
            CASES[case](stack)
        except Failure:
            stack.print_logs()
            raise
        finally:
            stack.close()


def main(argv):
    if len(argv) != 8 or argv[1] not in CASES:
        print(__doc__, file=sys.stderr)
        print("cases: " + ", ".join(CASES), file=sys.stderr)
        return 2
    return exit_status(lambda: run(*argv[1:]), f"{argv[1]}: every check passed")


if __name__ == "__main__":
    sys.exit(main(sys.argv))
