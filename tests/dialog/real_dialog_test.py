#!/usr/bin/env python3
"""The confirmation dialog as a person meets it: the real bridge starts the real zenity
on a private X display (Xvfb with openbox), the test answers it with keys or the window
manager as a person would, and the bridge, in middleware mode over a SoftHSM2 token
behind the PIN-pad stand-in, answers the recovery request. A confirmed reply is opened
with the independent HPKE opener (support/hpke_open.mjs).

Each language's locale is compiled into a folder of the test's own (--locales, kept
between runs: localedef takes seconds per locale) and reached through LOCPATH, so the
test does not depend on the locales the machine has generated; the missing-locale case
points LOCPATH at a folder without its locale.

Screenshots of the dialog in each language are written to --screenshots; with
VORNALT_REFRESH_SCREENSHOTS=1 they also replace the ones in --docs, which are otherwise
left alone. Exit status 77 when Xvfb cannot start."""
import argparse
import base64
import json
import os
import select
import shutil
import struct
import subprocess
import sys
import tempfile
import time
from concurrent.futures import ThreadPoolExecutor
from pathlib import Path

HERE = Path(__file__).resolve().parent
sys.path.insert(0, str(HERE.parent / "support"))
from host_tests import Suite, expect, frame, split_frames  # noqa: E402
from x_display import XDisplay, XDisplayUnavailable  # noqa: E402

OPENER = HERE.parent / "support" / "hpke_open.mjs"
# Read only by a bridge built with LeakSanitizer: glibc's leak under LOCPATH.
LSAN_OPTIONS = f"suppressions={HERE.parent / 'support' / 'lsan_suppressions.txt'}:print_suppressions=0"
PIN = "1234"
# The phone's X25519 key pair (private 0x22 repeated) and the reply's sealing info.
PHONE_PRIVATE_KEY = "22" * 32
PHONE_PUBLIC_KEY = "0faa684ed28867b97f4a6a2dee5df8ce974e76b7018e3f22a1c4cf2678570f20"
SEAL_INFO = b"vornalt::recovery::reply::v1" + b"\x10" * 16

# The title of operation 1 in each language, as the bridge's table of texts has it, and
# a locale that asks for that language.
LANGUAGES = [
    ("en", "en_GB.UTF-8", "Vornalt: Start recovery"),
    ("nl", "nl_BE.UTF-8", "Vornalt: Herstel starten"),
    ("fr", "fr_BE.UTF-8", "Vornalt\u00a0: Démarrer la récupération"),
    ("de", "de_BE.UTF-8", "Vornalt: Wiederherstellung starten"),
]
ENGLISH_LOCALE, ENGLISH_TITLE = LANGUAGES[0][1], LANGUAGES[0][2]

# What a person does with the dialog, and the code the bridge must answer with (None:
# confirmed). Cancel has the focus when the dialog opens and is its default button.
ANSWERS = [
    ("OK: Tab to it, Return", ("press", "Tab", "Return"), None),
    ("Cancel: space on the focused button", ("press", "space"), "user-declined"),
    ("Return: Cancel is the default", ("press", "Return"), "user-declined"),
    ("Escape", ("press", "Escape"), "user-declined"),
    ("the window manager's close (wmctrl -c)", ("close",), "user-declined"),
    ("Alt+F4", ("press", "alt+F4"), "user-declined"),
    ("destroyed by another program (xdotool windowclose)", ("destroy",), "no-confirm-dialog"),
]


def parse_arguments():
    parser = argparse.ArgumentParser()
    for name in ("bridge", "pinpad", "tokens", "node", "service-domain", "locales",
                 "screenshots", "docs"):
        parser.add_argument("--" + name, required=True)
    return parser.parse_args()


def recovery_request(origin):
    return {
        "id": "r", "type": "recoveryChallenge", "op": 1,
        "did": "01" * 16, "key": "03" * 32, "appAttestKeyId": "2a" * 32,
        "ephX25519Pub": PHONE_PUBLIC_KEY, "pairingSessionId": "10" * 16,
        "nonce": "0b" * 32, "challengeBlockHash": "0c" * 32, "origin": origin,
    }


def children_of(pid):
    """The pids whose parent is pid."""
    found = []
    for entry in Path("/proc").iterdir():
        if not entry.name.isdigit():
            continue
        try:
            stat = (entry / "stat").read_text()
        except OSError:
            continue
        # "pid (name) state ppid ...": the name may hold blanks and parentheses.
        if int(stat[stat.rindex(")") + 2:].split()[1]) == pid:
            found.append(int(entry.name))
    return found


def png_size(path):
    header = Path(path).read_bytes()[:24]
    return struct.unpack(">II", header[16:24])


class Ceremony:
    """One bridge serving one recovery request; its standard input stays open until the
    answer is read, as a browser keeps it."""

    def __init__(self, bridge, env, request):
        self.process = subprocess.Popen([bridge], stdin=subprocess.PIPE,
                                        stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        self.process.stdin.write(frame(json.dumps(request).encode()))
        self.process.stdin.flush()

    def dialog(self, x, timeout=20):
        """The window of the dialog program the bridge started."""
        deadline = time.monotonic() + timeout
        while time.monotonic() < deadline:
            if select.select([self.process.stdout], [], [], 0)[0]:
                raise AssertionError(
                    f"the bridge answered without a dialog: {brief(self.answer())}")
            for child in children_of(self.process.pid):
                try:
                    return x.wait_for_window(pid=child, timeout=0.2)
                except TimeoutError:
                    pass
            time.sleep(0.05)
        raise AssertionError(f"no dialog window within {timeout} s")

    def answer(self, timeout=60):
        """The response, once the bridge has ended cleanly after it."""
        out = self.process.stdout
        data = b""
        deadline = time.monotonic() + timeout
        while len(data) < 4 or len(data) < 4 + struct.unpack("<I", data[:4])[0]:
            left = deadline - time.monotonic()
            assert left > 0 and select.select([out], [], [], left)[0], "no response in time"
            chunk = os.read(out.fileno(), 65536)
            assert chunk, f"the bridge ended without a response: {shown_end(self.process)}"
            data += chunk
        self.process.stdin.close()
        status = self.process.wait(timeout)
        error = self.process.stderr.read().decode(errors="replace")
        expect((status, error), (0, ""), "the bridge's exit status and standard error")
        (payload,) = split_frames(data)
        return json.loads(payload)

    def stop(self):
        if self.process.poll() is None:
            self.process.kill()
            self.process.wait()
        for stream in (self.process.stdin, self.process.stdout, self.process.stderr):
            if not stream.closed:
                stream.close()


def brief(response):
    """The response without its long sealed values."""
    return {key: value for key, value in response.items() if key in ("ok", "code", "error")}


def shown_end(process):
    process.wait(10)
    return f"exit status {process.returncode}, {process.stderr.read().decode(errors='replace')!r}"


def opened_reply(node, response):
    def hexed(text):
        return base64.b64decode(text).hex()

    result = subprocess.run(
        [node, str(OPENER), PHONE_PRIVATE_KEY, SEAL_INFO.hex(), hexed(response["enc"]),
         hexed(response["ciphertext"])], capture_output=True, text=True, timeout=60)
    assert result.returncode == 0, f"the opener refused the seal: {result.stderr}"
    return json.loads(bytes.fromhex(result.stdout.strip()))


def compile_locales(folder):
    """The four languages' locales in folder, those not there yet compiled in parallel,
    each under a temporary name first so that an interrupted run leaves none half made."""
    folder.mkdir(parents=True, exist_ok=True)

    def compile_one(locale):
        if (folder / locale).is_dir():
            return
        source = locale.split(".")[0]
        partial = folder / f"{locale}.partial"
        shutil.rmtree(partial, ignore_errors=True)
        result = subprocess.run(["localedef", "-i", source, "-f", "UTF-8", str(partial)],
                                capture_output=True, text=True)
        # localedef exits 1 for warnings about the source and still writes the locale.
        if not (partial / "LC_CTYPE").exists():
            raise RuntimeError(f"localedef {locale}: {result.stdout}{result.stderr}")
        partial.rename(folder / locale)

    with ThreadPoolExecutor(len(LANGUAGES)) as pool:
        list(pool.map(compile_one, [locale for _, locale, _ in LANGUAGES]))


def main():
    args = parse_arguments()
    for tool in ("zenity", "localedef", "xdotool", "openbox", "wmctrl", "import"):
        if shutil.which(tool) is None:
            print(f"{tool} is not installed (scripts/install-deps.sh test installs it)")
            return 1
    tokens = Path(args.tokens)
    if not (tokens / "module.txt").exists():
        print(f"the SoftHSM2 tokens were not built: see {tokens.parent / 'make_tokens.log'}")
        return 1
    screenshots = Path(args.screenshots)
    screenshots.mkdir(parents=True, exist_ok=True)
    refresh = os.environ.get("VORNALT_REFRESH_SCREENSHOTS") == "1"
    allowed_origin = f"https://app.{args.service_domain}"

    with tempfile.TemporaryDirectory(prefix="vornalt-dialog-") as work:
        work = Path(work)
        # A copy of the ec256 card, its configuration pointed at the copy's token store.
        card = work / "ec256"
        shutil.copytree(tokens / "ec256", card)
        conf = card / "softhsm2.conf"
        conf.write_text("".join(
            f"directories.tokendir = {card / 'tokens'}\n"
            if line.startswith("directories.tokendir") else line
            for line in conf.read_text().splitlines(keepends=True)))
        module = (tokens / "module.txt").read_text().strip()
        identity = (card / "data" / "DATA_FILE").read_bytes()
        locales = Path(args.locales)
        no_locales = work / "no-locales"
        no_locales.mkdir()

        def bridge_environment(x, locale, locale_path=locales):
            env = {name: value for name, value in x.environment().items()
                   if not name.startswith(("LC_", "VORNALT_", "PINPAD_"))
                   and name not in ("LANG", "LANGUAGE", "LOCPATH")}
            env.update(VORNALT_BEID_LIB=args.pinpad, PINPAD_REAL_MODULE=module,
                       PINPAD_PIN=PIN, SOFTHSM2_CONF=str(conf), LANG=locale,
                       LOCPATH=str(locale_path))
            env["LSAN_OPTIONS"] = ":".join(filter(None, [env.get("LSAN_OPTIONS"), LSAN_OPTIONS]))
            return env

        def ceremony(x, env, answer, origin=allowed_origin, title=None, shot=None):
            """Runs one request through the dialog; the response."""
            running = Ceremony(args.bridge, env, recovery_request(origin))
            try:
                window = running.dialog(x)
                if title is not None:
                    expect(x.window_name(window), title, "the window's title")
                if shot is not None:
                    time.sleep(0.5)  # mapped is not yet drawn
                    x.screenshot(shot)
                action, *keys = answer
                if action == "press":
                    x.press(window, *keys)
                elif action == "close":
                    x.close(window)
                else:
                    x.destroy(window)
                return running.answer()
            finally:
                running.stop()

        def confirmed(response):
            assert response.get("ok") is True, f"not confirmed: {brief(response)}"
            reply = opened_reply(args.node, response)
            expect(list(reply), ["signature", "alg", "signedChallenge", "certChain", "evidence"],
                   "the sealed reply's keys")
            expect(reply["signedChallenge"], response["signedChallenge"],
                   "the sealed challenge")
            expect(base64.b64decode(reply["evidence"]["identity"]), identity,
                   "the card's identity file in the reply")

        suite = Suite()
        try:
            with XDisplay() as x:
                compile_locales(locales)
                started = time.monotonic()
                for name, answer, code in ANSWERS:
                    def check(answer=answer, code=code):
                        response = ceremony(x, bridge_environment(x, ENGLISH_LOCALE), answer,
                                            title=ENGLISH_TITLE)
                        if code is None:
                            confirmed(response)
                        else:
                            expect(response.get("code"), code, f"the code of {brief(response)}")
                        if code == "no-confirm-dialog":
                            assert "destroyed" in response["error"], brief(response)
                    suite.case(name, check)

                for language, locale, title in LANGUAGES:
                    def check(locale=locale, title=title, language=language):
                        shot = screenshots / f"confirmation-{language}.png"
                        confirmed(ceremony(x, bridge_environment(x, locale),
                                           ("press", "Tab", "Return"), title=title, shot=shot))
                        if refresh:
                            Path(args.docs).mkdir(exist_ok=True)
                            shutil.copyfile(shot, Path(args.docs) / shot.name)
                    suite.case(f"{language} ({locale}) end to end", check)

                def missing_locale():
                    # Without the locale GTK would fall back to C and refuse the French
                    # texts; the dialog must show them all the same, and confirm.
                    language, locale, title = LANGUAGES[2]
                    confirmed(ceremony(x, bridge_environment(x, locale, no_locales),
                                       ("press", "Tab", "Return"), title=title,
                                       shot=screenshots / "confirmation-no-locale.png"))
                suite.case("fr_BE.UTF-8 not installed: the dialog still shows and confirms",
                           missing_locale)

                def long_texts():
                    label = "a-subdomain-label-as-long-as-dns-allows-" + "x" * 23
                    origin = f"https://{label}.{label}.{args.service_domain}:44300"
                    shot = screenshots / "confirmation-long.png"
                    response = ceremony(x, bridge_environment(x, ENGLISH_LOCALE),
                                        ("press", "Escape"), origin=origin, shot=shot)
                    expect(response.get("code"), "user-declined", f"the code of {brief(response)}")
                    width, height = png_size(shot)
                    screen_width, screen_height = (int(v) for v in x.screen.split("x")[:2])
                    assert width < screen_width and height < screen_height, (
                        f"the dialog fills the screen ({width}x{height}): text may be cut off")
                suite.case("a long origin and the DID wrap inside the screen", long_texts)
                print(f"dialog cases: {time.monotonic() - started:.1f} s")
        except XDisplayUnavailable as reason:
            if not str(reason).startswith("Xvfb"):
                raise
            print(f"SKIP: no X display for the real dialog: {reason}")
            return 77

        def diagnosed(locale, locale_path, wanted):
            def check():
                env = {name: value for name, value in os.environ.items()
                       if not name.startswith("LC_") and name not in ("LANGUAGE", "LOCPATH")}
                env.update(LANG=locale, LOCPATH=str(locale_path), DISPLAY=":0",
                           LSAN_OPTIONS=LSAN_OPTIONS)
                result = subprocess.run([args.bridge, "--diagnose"], env=env,
                                        capture_output=True, text=True, timeout=60)
                expect(result.stderr, "", "--diagnose's standard error")
                report = result.stdout
                lines = [line for line in report.splitlines()
                         if "locale: " in line and not line.startswith(" ")]
                assert len(lines) == 1 and lines[0].endswith(wanted), (
                    f"wanted a line ending in {wanted!r}, got {lines}")
            return check

        suite.case("--diagnose: a missing locale and what the dialog runs in", diagnosed(
            "fr_BE.UTF-8", no_locales,
            "locale: LANG=fr_BE.UTF-8 is not installed; the dialog runs in C.UTF-8, its texts "
            "in French"))
        suite.case("--diagnose: an installed locale", diagnosed(
            "nl_BE.UTF-8", locales, "locale: LANG=nl_BE.UTF-8; the dialog runs in it"))

    print(f"{suite.passed} passed, {suite.failed} failed")
    return 1 if suite.failed else 0


if __name__ == "__main__":
    sys.exit(main())
