#!/usr/bin/env python3
"""Process-level tests of the Windows build (vornalt-bridge.exe), run under Wine.

Usage: wine_tests.py WINDOWS_BUILD_DIR LINUX_BRIDGE NODE HPKE_OPEN_MJS

The program is started as a browser starts it, with pipes on its three standard
streams, and its output compared byte for byte. LINUX_BRIDGE is the same program
built for this host: for requests whose answer does not depend on the operating
system, both must write the same bytes. Wine's texts for system errors differ from
Windows' own, so only the fixed parts and the error numbers of such texts are checked.

Wine runs in a prefix made for this run alone, with its server kept up meanwhile.
Wine's own powershell.exe shows nothing and exits 0: the stand-in takes its place in
the system folder, where the bridge starts it from, and is taken away where no dialog
program may be found. The prefix's PATH leaves that folder out. Another stand-in lies
beside the program, where Windows' own search would look first, and must never run.
"""

import base64
import hashlib
import json
import os
import shutil
import signal
import subprocess
import sys
import tempfile
import time
from contextlib import contextmanager
from pathlib import Path

sys.path.insert(0, str(Path(__file__).resolve().parent.parent / "support"))
from host_tests import (MAX_MESSAGE_BYTES, RECOVERY_REQUEST, SELF_TEST_PHONE_KEY,  # noqa: E402
                        SELF_TEST_SEAL_INFO, Suite, expect, frame, request, split_frames,
                        verdict_of)

VERSION_LINE = b"vornalt-bridge 0.1.7\n"
MOCK_STATUS = ('{{"id":{},"ok":true,"bridgeVersion":"0.1.7","middleware":"mock",'
               '"readers":["Mock eID Reader (VORNALT_BRIDGE_MOCK)"],"cardPresent":true}}')
DIALOG_SCRIPT = ("$ErrorActionPreference = 'Stop'; trap { exit 2 }; "
                 "Add-Type -AssemblyName System.Windows.Forms; $r = "
                 "[System.Windows.Forms.MessageBox]::Show($env:VN_BODY, $env:VN_TITLE, "
                 "'OKCancel', 'Warning', 'Button2'); if ($r -eq 'OK') { exit 0 } else { exit 1 }")
NO_MIDDLEWARE = ("the Belgian eID middleware (beidpkcs11) was not found \u2014 install the eID "
                 "software, or set VORNALT_BEID_LIB")
TOKEN_NOT_RECOGNIZED = "The Cryptoki library and/or slot does not recognize the token in the slot."
# Compiled for the language tests: Wine takes a process's UI language from its Unix
# locale, which glibc sets only for a locale it has data for.
LOCALES = ("nl_BE", "fr_BE", "de_AT", "en_GB", "pt_BR")
SIGN_REQUEST = {"id": "p1", "type": "signChallenge",
                "challenge": "00112233445566778899aabbccddeeff" * 2,
                "origin": "https://sign.vornalt.app"}


def mock_status(request_id):
    return MOCK_STATUS.format(json.dumps(request_id)).encode()


def windows_path(path):
    return "Z:" + str(path).replace("/", "\\")



def kill_all(pids):
    """Ends the processes a test left behind; one already gone is fine."""
    for pid in pids:
        try:
            os.kill(pid, signal.SIGKILL)
        except ProcessLookupError:
            pass

class Wine:
    """A private Wine prefix with a persistent server, and a way to run programs in it."""

    def __init__(self, root):
        self.root = root
        self.env = {k: v for k, v in os.environ.items()
                    if not k.startswith(("VORNALT_", "VN_", "FAKE_PKCS11_", "STANDIN_"))
                    and k not in ("DISPLAY", "WAYLAND_DISPLAY")}
        # Wine reads the environment and file names in the locale's character set.
        self.env.update(WINEPREFIX=str(root / "prefix"), WINEDEBUG="-all", LANG="C.UTF-8",
                        # No Mono or Gecko installer at the prefix's creation.
                        WINEDLLOVERRIDES="mscoree,mshtml=")

    def __enter__(self):
        (self.root / "prefix").mkdir()
        subprocess.run(["wineserver", "-p"], env=self.env, check=True)
        subprocess.run(["wineboot", "--init"], env=self.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)
        key = r"HKLM\System\CurrentControlSet\Control\Session Manager\Environment"
        subprocess.run(["wine", "reg", "add", key, "/v", "PATH", "/t", "REG_EXPAND_SZ", "/d",
                        r"%SystemRoot%\system32;%SystemRoot%", "/f"],
                       env=self.env, check=True, stdout=subprocess.DEVNULL,
                       stderr=subprocess.DEVNULL)
        return self

    def __exit__(self, *exc):
        subprocess.run(["wineserver", "-k"], env=self.env)
        subprocess.run(["wineserver", "-w"], env=self.env)

    def run(self, exe, args=(), stdin=b"", env=None, cwd=None):
        merged = dict(self.env)
        merged.update(env or {})
        done = subprocess.run(["wine", str(exe), *args], input=stdin, capture_output=True,
                              env=merged, timeout=120, cwd=cwd)
        return done.stdout, done.stderr, done.returncode

    def run_reader_gone(self, exe, args, stdin):
        """Runs with a standard output whose reader has already gone."""
        read_end, write_end = os.pipe()
        os.close(read_end)
        try:
            child = subprocess.Popen(["wine", str(exe), *args], stdin=subprocess.PIPE,
                                     stdout=write_end, stderr=subprocess.PIPE, env=self.env)
        finally:
            os.close(write_end)
        _, err = child.communicate(stdin, timeout=120)
        return err, child.returncode


def run_in_wine(make_tests, names):
    """Runs the named cases, in order, of the tests that make_tests(wine, work) makes,
    in a Wine prefix made for this run; returns the exit status."""
    suite = Suite()
    with tempfile.TemporaryDirectory(prefix="vornalt-wine-") as temporary:
        root = Path(temporary)
        work = root / "work"
        work.mkdir()
        with Wine(root) as wine:
            tests = make_tests(wine, work)
            for name in names:
                suite.case(name, getattr(tests, name))
    print(f"{suite.passed} passed, {suite.failed} failed")
    return 1 if suite.failed else 0


def response_of(out):
    frames = split_frames(out)
    assert len(frames) == 1, f"expected one response frame, got {out!r}"
    return json.loads(frames[0])


class WindowsTests:
    def __init__(self, wine, build_dir, linux_bridge, hpke_open, work):
        self.wine = wine
        self.linux_bridge = linux_bridge
        self.hpke_open = hpke_open
        self.work = work
        pieces = build_dir / "tests" / "windows"
        # One copy of the program with the dialog stand-in beside it, one without.
        self.exe = self.place(work / "with-dialog", build_dir / "vornalt-bridge.exe")
        shutil.copy(pieces / "powershell_standin.exe", work / "with-dialog" / "powershell.exe")
        self.bare_exe = self.place(work / "bare", build_dir / "vornalt-bridge.exe")
        self.fake_file = pieces / "fake_pkcs11.dll"
        self.fake = windows_path(self.fake_file)
        self.no_entry_file = pieces / "fake_pkcs11_no_entry.dll"
        self.no_entry = windows_path(self.no_entry_file)
        self.pieces = pieces
        self.scenario = work / "scenario.txt"
        self.log = work / "calls.log"
        self.record = work / "dialog-record"
        self.drive_c = wine.root / "prefix" / "drive_c"
        self.system_dialog = (self.drive_c / "windows" / "system32" / "WindowsPowerShell" / "v1.0"
                              / "powershell.exe")
        shutil.copy(pieces / "powershell_standin.exe", self.system_dialog)

    @staticmethod
    def place(folder, exe):
        folder.mkdir()
        shutil.copy(exe, folder / exe.name)
        return folder / exe.name

    def mock(self, stdin):
        return self.wine.run(self.exe, ["--mock"], stdin)

    @contextmanager
    def without_system_dialog(self):
        """The system folder without powershell.exe, for as long as the block runs."""
        kept = self.work / "system-powershell.exe"
        shutil.move(self.system_dialog, kept)
        try:
            yield
        finally:
            shutil.move(kept, self.system_dialog)

    def middleware(self, stdin, scenario="", library=None, exe=None, env=None, cwd=None, args=()):
        self.scenario.write_text(scenario)
        self.log.unlink(missing_ok=True)
        merged = {"VORNALT_BEID_LIB": self.fake if library is None else library,
                  "FAKE_PKCS11_SCENARIO": windows_path(self.scenario),
                  "FAKE_PKCS11_LOG": windows_path(self.log)}
        merged.update(env or {})
        return self.wine.run(exe or self.exe, list(args), stdin, merged, cwd)

    def calls(self):
        return [line.split()[0] for line in self.log.read_text().splitlines()]

    # ---- command line and self-test ------------------------------------------------

    def version(self):
        for args in (["--version"], ["-V"], ["--self-test", "--version"], ["--mock", "-V"]):
            out, err, status = self.wine.run(self.exe, args)
            expect((out, err, status), (VERSION_LINE, b"", 0), f"args {args}")

    def self_test(self):
        out, err, status = self.wine.run(self.exe, ["--self-test"])
        expect((err, status),
               (b"[vornalt-bridge] self-test OK (mock backend, 4/4 responses ok)\n", 0),
               "verdict and status")
        lines = out.split(b"\n")
        expect(len(lines), 5, f"four lines and a final line feed in {out!r}")
        expect(lines[0], mock_status("t1"), "first line")
        responses = [json.loads(line) for line in lines[:4]]
        expect([(r["id"], r["ok"]) for r in responses],
               [("t1", True), ("t2", True), ("t3", True), ("t4", True)], "ids and verdicts")
        sealed = responses[3]
        enc = base64.b64decode(sealed["enc"], validate=True)
        ciphertext = base64.b64decode(sealed["ciphertext"], validate=True)
        opened = subprocess.run(
            [*self.hpke_open, SELF_TEST_PHONE_KEY, SELF_TEST_SEAL_INFO.hex(),
             enc.hex(), ciphertext.hex()], capture_output=True, text=True)
        expect(opened.returncode, 0, f"opening the sealed reply: {opened.stderr}")
        reply = json.loads(bytes.fromhex(opened.stdout.strip()))
        assert isinstance(reply, dict), f"the opened reply is not an object: {reply!r}"

    def self_test_declined(self):
        out, err, status = self.wine.run(self.exe, ["--self-test"],
                                         env={"VORNALT_BRIDGE_MOCK_CONFIRM": "deny"})
        expect((err, status), (b"[vornalt-bridge] self-test FAILED\n", 1), "verdict and status")
        expect(json.loads(out.split(b"\n")[3])["code"], "user-declined", "t4's code")

    # ---- framing -------------------------------------------------------------------

    def framing_is_byte_exact(self):
        base = len(mock_status(""))
        requests = [
            frame(b'{"id":"a","type":"status"}'),  # 26 bytes: prefix 1A 00 00 00
            frame(b'{"id":"x"}'),  # 10 bytes: prefix 0A 00 00 00
            frame(b'{"id":"xxxx"}'),  # 13 bytes: prefix 0D 00 00 00
            request({"id": "c" * 2548, "type": "status"}),  # 2573 bytes: prefix 0D 0A 00 00
            frame(b'{"id":"q\x1a\r\n\x00z","type":"status"}'),  # raw control bytes: bad JSON
            frame(b""),
            # Responses of 0x10A, 0x10D and 0x11A bytes: prefixes with LF, CR and ^Z.
            *(request({"id": "r" * (size - base), "type": "status"})
              for size in (0x10A, 0x10D, 0x11A)),
            request({"id": "last", "type": "status"}),
        ]
        stdin = b"".join(requests)
        out, err, status = self.mock(stdin)
        expect((err, status), (b"", 0), "stderr and status")
        linux = subprocess.run([str(self.linux_bridge), "--mock"], input=stdin,
                               capture_output=True, check=True).stdout
        expect(out, linux, "the bytes of the Windows and the Linux program")
        frames = split_frames(out)
        expect(len(frames), len(requests), "one response per request")
        expect(frames[0], mock_status("a"), "first response")
        expect([len(f) for f in frames[6:9]], [0x10A, 0x10D, 0x11A], "response lengths")
        expect(frames[-1], mock_status("last"), "last response")

    def stream_ends_and_limits(self):
        too_large = "[vornalt-bridge] read error: native-messaging frame too large: {} bytes\n"
        first = request({"id": "1", "type": "status"})
        cases = [
            ("empty input", b"", b"", b""),
            ("two bytes of a prefix", b"\x05\x00", b"", b""),
            ("cut payload", b"\x0a\x00\x00\x00abc", b"",
             b"[vornalt-bridge] read error: failed to fill whole buffer\n"),
            ("one above the limit", b"\x01\x00\x10\x00", b"", too_large.format(1048577).encode()),
            ("largest prefix", b"\xff\xff\xff\xff" + b"x" * 100, b"",
             too_large.format(4294967295).encode()),
            ("answer, then too large", first + b"\x01\x00\x10\x00", frame(mock_status("1")),
             too_large.format(1048577).encode()),
        ]
        for name, stdin, wanted_out, wanted_err in cases:
            expect(self.mock(stdin), (wanted_out, wanted_err, 0), name)

    def reader_gone(self):
        err, status = self.wine.run_reader_gone(self.exe, ["--mock"],
                                                request({"id": "1", "type": "status"}))
        expect(status, 0, "exit status")
        # The system's words differ between Wine and Windows; the frame is fixed.
        assert err.startswith(b"[vornalt-bridge] write error: "), err
        assert err.endswith(b")\n") and b" (os error " in err and err.count(b"\n") == 1, err

    def answers_too_large_are_made_to_fit(self):
        # A request of exactly MAX_MESSAGE_BYTES is read whole. Answers that would outgrow
        # a frame are cut or replaced, byte for byte as by the Linux program, and the run
        # goes on.
        padding = MAX_MESSAGE_BYTES - len(b'{"id":"","type":"status"}')
        largest = request({"id": "p" * padding, "type": "status"})
        expect(len(largest), 4 + MAX_MESSAGE_BYTES, "request size")
        type_room = MAX_MESSAGE_BYTES - len(b'{"id":"t","type":""}')
        stdin = b"".join([
            largest,
            request({"id": "q", "type": "status", "op": "\\" * 300000}),
            request({"id": "t", "type": "t" * type_room}),
            request({"id": "last", "type": "status"}),
        ])
        out, err, status = self.mock(stdin)
        expect((err, status), (b"", 0), "stderr and status")
        linux = subprocess.run([str(self.linux_bridge), "--mock"], input=stdin,
                               capture_output=True, check=True).stdout
        expect(out, linux, "the bytes of the Windows and the Linux program")
        answers = [json.loads(f) for f in split_frames(out)]
        expect([(a["id"], a.get("code")) for a in answers],
               [("", "internal"), ("", "bad-json"), ("t", "unknown-request"), ("last", None)],
               "ids and codes")
        assert all(len(f) <= MAX_MESSAGE_BYTES for f in split_frames(out)), "frame sizes"
        assert answers[2]["error"].endswith("t\u2026'"), answers[2]["error"][-20:]

    def bare_library_name_is_the_file_in_the_working_directory(self):
        # Beside the program lies a library of the same name, where Windows looks first
        # for a bare name; the one in the working directory passed the existence test.
        folder = self.work / "bare-name"
        folder.mkdir()
        exe = self.place(folder / "program", self.exe)
        shutil.copy(self.no_entry_file, folder / "program" / "beid-bare.dll")
        shutil.copy(self.fake_file, folder / "beid-bare.dll")
        out, err, status = self.middleware(request({"id": "b", "type": "status"}),
                                           "slot 3 token Working Directory Reader\n",
                                           library="beid-bare.dll", exe=exe, cwd=folder)
        expect((err, status), (b"", 0), "stderr and status")
        expect(response_of(out).get("readers"), ["Working Directory Reader"], "readers")

    def middleware_finds_companions_in_its_own_folder(self):
        # Installed like a middleware under Program Files: its companion DLL lies beside
        # it and nowhere else.
        folder = self.work / "Program Files" / "Belgium Identity Card"
        folder.mkdir(parents=True)
        shutil.copy(self.pieces / "fake_pkcs11_with_companion.dll", folder / "beidpkcs11.dll")
        shutil.copy(self.pieces / "fake_companion.dll", folder / "fake_companion.dll")
        out, err, status = self.middleware(request({"id": "c", "type": "status"}),
                                           "slot 1 token Companion Reader\n",
                                           library=windows_path(folder / "beidpkcs11.dll"))
        expect((err, status), (b"", 0), "stderr and status")
        expect(response_of(out).get("readers"), ["Companion Reader"], "readers")

    def middleware_found_where_windows_puts_program_files(self):
        # Program Files moved: the middleware is taken from where Windows now says it is,
        # and a library at the old letter path is not loaded.
        programs = self.work / "Programs Elsewhere"
        moved = programs / "Belgium Identity Card"
        moved.mkdir(parents=True)
        shutil.copy(self.fake_file, moved / "beidpkcs11.dll")
        letter_path = self.drive_c / "Program Files" / "Belgium Identity Card"
        letter_path.mkdir(parents=True, exist_ok=True)
        shutil.copy(self.no_entry_file, letter_path / "beidpkcs11.dll")
        key = r"HKLM\Software\Microsoft\Windows\CurrentVersion"
        self.reg("add", key, "/v", "ProgramFilesDir", "/t", "REG_SZ", "/d",
                 windows_path(programs), "/f")
        try:
            out, err, status = self.middleware(request({"id": "k", "type": "status"}),
                                               "slot 1 token Moved Reader\n", library="")
            report, _, _ = self.wine.run(self.exe, ["--diagnose"])
        finally:
            self.reg("add", key, "/v", "ProgramFilesDir", "/t", "REG_SZ", "/d",
                     r"C:\Program Files", "/f")
            shutil.rmtree(letter_path)
        expect((err, status), (b"", 0), "stderr and status")
        expect(response_of(out).get("readers"), ["Moved Reader"], "readers")
        candidates = [line.split("candidate ", 1)[1].split(": ")[0]
                      for line in report.decode().splitlines() if " candidate " in line]
        expect(candidates[:2], [r"C:\windows\system32\beidpkcs11.dll",
                                windows_path(moved / "beidpkcs11.dll")], "the places looked at")

    # ---- middleware ----------------------------------------------------------------

    def middleware_status(self):
        scenario = "slot 1 token Reader A\nslot 2 empty Reader B\n"
        out, err, status = self.middleware(request({"id": "m1", "type": "status"}), scenario)
        expect((err, status), (b"", 0), "stderr and status")
        expect(split_frames(out),
               [b'{"id":"m1","ok":true,"bridgeVersion":"0.1.7","middleware":"beid",'
                b'"readers":["Reader A","Reader B"],"cardPresent":true}'], "response")
        calls = self.calls()
        expect((calls[0], calls[1], calls[-1]),
               ("C_GetFunctionList", "C_Initialize", "C_Finalize"), "first and last calls")

    def middleware_prints_stay_off_the_stream(self):
        # A middleware that prints on standard output must not break the framing.
        scenario = "slot 1 token Reader A\nchatter debug: middleware says hello\n"
        out, err, status = self.middleware(request({"id": "c", "type": "status"}), scenario)
        expect((err, status), (b"", 0), "stderr and status")
        expect(split_frames(out),
               [b'{"id":"c","ok":true,"bridgeVersion":"0.1.7","middleware":"beid",'
                b'"readers":["Reader A"],"cardPresent":true}'], "only the response frame")

    def backend_from_environment(self):
        beid_status = (b'{"id":"e","ok":true,"bridgeVersion":"0.1.7","middleware":"beid",'
                       b'"readers":[],"cardPresent":false}')
        for value, wanted in (("1", mock_status("e")), (" 1", beid_status),
                              ("\u00b9", beid_status)):
            out, _, _ = self.middleware(request({"id": "e", "type": "status"}),
                                        env={"VORNALT_BRIDGE_MOCK": value})
            expect(split_frames(out), [wanted], f"VORNALT_BRIDGE_MOCK={value!r}")

    def middleware_under_a_non_ascii_path(self):
        folder = self.work / "M\u00f6dul \u20ac \u4e2d"
        folder.mkdir()
        shutil.copy(Path(self.fake_file), folder / "beid.dll")
        out, _, _ = self.middleware(request({"id": "u", "type": "status"}), "slot 7 token R\n",
                                    library=windows_path(folder / "beid.dll"))
        expect(response_of(out).get("readers"), ["R"], "status through the moved module")

    def middleware_refused(self):
        text_file = self.work / "not-a-library.dll"
        text_file.write_text("not a library\n")
        folder = self.work / "a-folder"
        folder.mkdir(exist_ok=True)
        loader_refused = ": libloading error (LoadLibraryExW failed)"
        cases = [
            ("text file", windows_path(text_file), "middleware-load",
             "failed to load " + windows_path(text_file) + loader_refused),
            ("folder", windows_path(folder), "middleware-load",
             "failed to load " + windows_path(folder) + loader_refused),
            ("nothing there", windows_path(self.work / "missing.dll"), "no-middleware",
             NO_MIDDLEWARE),
            ("empty value", "", "no-middleware", NO_MIDDLEWARE),
        ]
        for name, library, code, message in cases:
            out, err, status = self.middleware(request({"id": "l", "type": "status"}),
                                               library=library)
            expect((err, status), (b"", 0), name)
            response = response_of(out)
            expect((response.get("code"), response.get("error")), (code, message), name)
        # Loads, but is no PKCS#11 module: refused, whatever the loader's words.
        out, _, _ = self.middleware(request({"id": "l", "type": "status"}),
                                    library=self.no_entry)
        response = response_of(out)
        expect(response["code"], "middleware-load", "library without C_GetFunctionList")
        assert response["error"].startswith(f"failed to load {self.no_entry}: "), response

    def slots_not_recognized(self):
        attempt = "Reader {}: Function::OpenSession: PKCS11 error: " + TOKEN_NOT_RECOGNIZED
        scenario = "slot 1 token Reader A\nslot 2 token Reader B\nrv C_OpenSession 0xE1\n"
        out, _, _ = self.middleware(request({"id": "s1", "type": "readIdentity"}), scenario)
        response = response_of(out)
        expect(response["code"], "token-not-recognized", "code")
        wanted = ("the eID middleware does not recognize the card on any interface ("
                  + attempt.format("A") + "; " + attempt.format("B") + ")")
        assert response["error"].startswith(wanted), f"message {response['error']!r}"
        expect(self.calls()[-1], "C_Finalize", "last call")

    def pin_outcomes(self):
        for rv, code, description in (
                ("0xA0", "pin-incorrect", "The specified PIN is incorrect"),
                ("0xA4", "pin-blocked", "The specified PIN is \u201clocked\u201d")):
            out, _, _ = self.middleware(request(SIGN_REQUEST),
                                        f"slot 1 token Reader A\nrv C_Login {rv}\n")
            response = response_of(out)
            expect(response["code"], code, f"C_Login {rv}")
            prefix = "PIN authentication failed: Function::Login: PKCS11 error: "
            assert response["error"].startswith(prefix + description), response["error"]
            calls = self.calls()
            expect(calls[-2:], ["C_CloseSession", "C_Finalize"], f"last calls after {rv}")

    # ---- confirmation dialog -------------------------------------------------------

    def dialog(self, exit_code, exe=None, env=None, cwd=None, args=()):
        self.record.unlink(missing_ok=True)
        merged = {"STANDIN_RECORD": windows_path(self.record), "STANDIN_EXIT": str(exit_code),
                  # Inherited ones are replaced, whatever their letter case.
                  "vn_title": "stale", "VN_BODY": "stale"}
        merged.update(env or {})
        # The request after the recovery waits in the pipe while the dialog is open:
        # it is the bridge's, not the dialog's, and so is the response stream.
        stdin = request(RECOVERY_REQUEST) + request({"id": "after", "type": "status"})
        out, err, status = self.middleware(stdin, exe=exe, env=merged, cwd=cwd, args=args)
        expect((err, status), (b"", 0), "stderr and status")
        frames = split_frames(out)
        expect(len(frames), 2, f"two responses in {out!r}")
        expect(json.loads(frames[1])["id"], "after", "the second response")
        return json.loads(frames[0])

    def dialog_gets_its_arguments_and_texts(self):
        response = self.dialog(1)
        expect((response["code"], response["error"]),
               ("user-declined", "the recovery was not confirmed"), "cancelled dialog")
        fields = self.record.read_bytes().decode().split("\0")
        expect(fields[:4], ["-NoProfile", "-NonInteractive", "-Command", DIALOG_SCRIPT],
               "arguments")
        title, body, count, stdin_bytes = fields[4:8]
        expect(title, "Vornalt: Start recovery", "VN_TITLE")
        assert body.startswith("Start recovering Vornalt identity "), body
        assert ".\n\nPairing code: " in body, body
        assert body.endswith("\n\nAsked by https://recovery.vornalt.app"), body
        expect(count, "2", "VN_TITLE and VN_BODY entries in the child's environment")
        expect(stdin_bytes, "0", "bytes the dialog could read from the browser's pipe")

    def dialog_exit_codes(self):
        # 0 confirms: the request goes on to the card, of which the scenario has none. 2 is
        # the script failing before the user could answer; no other status is an answer.
        not_shown = ("could not show the confirmation: PowerShell could not show the message "
                     "box (Windows Forms unavailable, or scripts restricted on this computer)")
        ended = "could not show the confirmation: powershell.exe ended without an answer"
        for exit_code, code, message in (
                (0, "no-card", None),
                (1, "user-declined", "the recovery was not confirmed"),
                (2, "no-confirm-dialog", not_shown),
                (7, "no-confirm-dialog", ended + " (exit code 7)"),
                (-1073741510, "no-confirm-dialog", ended + " (exit code 0xC000013A)")):
            response = self.dialog(exit_code)
            expect(response["code"], code, f"dialog exit code {exit_code}")
            if message:
                expect(response["error"], message, f"message for exit code {exit_code}")

    def dialog_program_is_the_systems(self):
        # Without powershell.exe in the system folder, copies beside the program, in the
        # working directory and in folders PATH names relatively are all passed over.
        folder = self.work / "planted"
        (folder / "bin").mkdir(parents=True)
        standin = self.pieces / "powershell_standin.exe"
        for place in (folder, folder / "bin"):
            shutil.copy(standin, place / "powershell.exe")
        passed_over = (("the usual PATH", None), ("relative entries", r".;;bin;.\bin;\bin"))
        with self.without_system_dialog():
            for name, path in passed_over:
                env = {"WINEPATH": path} if path else {}
                response = self.dialog(0, env=env, cwd=folder)
                expect(response["code"], "no-confirm-dialog", name)
                assert response["error"].endswith(" (os error 2)"), response["error"]
                expect(self.record.exists(), False, f"a planted dialog ran with {name}")
            # Where the system's own is missing, one in an absolute PATH folder is taken.
            response = self.dialog(1, env={"WINEPATH": windows_path(folder / "bin")}, cwd=folder)
            expect((response["code"], self.record.exists()), ("user-declined", True),
                   "the dialog in an absolute PATH folder")
        response = self.dialog(1, cwd=folder)
        expect((response["code"], self.record.exists()), ("user-declined", True),
               "the dialog in the system folder")

    def dialog_inherits_only_its_standard_handles(self):
        # The bridge holds an inheritable handle from its parent while the dialog is up.
        held = self.work / "held-file"
        verdict = self.work / "handle-verdict"
        verdict.unlink(missing_ok=True)
        response = self.dialog(1, exe=self.pieces / "handle_launcher.exe",
                               args=[windows_path(self.exe)],
                               env={"HELD_FILE": windows_path(held),
                                    "STANDIN_HANDLE_RECORD": windows_path(verdict)})
        expect(response["code"], "user-declined", "code")
        # First the dialog's own handle to the file: the check sees a handle that is held.
        expect(verdict.read_text().splitlines(), ["held", "not held"],
               "the dialog's own handle to the file, then the bridge's inheritable one")
        # The launcher starting the stand-in itself hands the handle down, and it is seen.
        verdict.unlink()
        _, _, status = self.wine.run(
            self.pieces / "handle_launcher.exe",
            [windows_path(self.pieces / "powershell_standin.exe")],
            env={"HELD_FILE": windows_path(held), "STANDIN_HANDLE_RECORD": windows_path(verdict),
                 "STANDIN_RECORD": windows_path(self.record), "STANDIN_EXIT": "0"})
        expect(status, 0, "the stand-in started by the launcher")
        expect(verdict.read_text().splitlines(), ["held", "held"],
               "the stand-in's own handle, then the one the launcher handed down")

    @staticmethod
    def unix_processes_with(marker, command_part):
        """The ids of this machine's processes whose environment holds marker and whose
        command line holds command_part: a Windows program under Wine is one such."""
        found = []
        for entry in Path("/proc").iterdir():
            if not entry.name.isdigit():
                continue
            try:
                environment = (entry / "environ").read_bytes()
                command = (entry / "cmdline").read_bytes()
            except OSError:
                continue
            if marker in environment.split(b"\0") and command_part in command.lower():
                found.append(int(entry.name))
        return found

    @contextmanager
    def bridge_with_dialog_open(self):
        """A serving bridge whose recovery dialog is open and waiting, and the Unix ids of
        that dialog's processes; whatever happens, both are ended afterwards."""
        started = self.work / "dialog-started"
        started.unlink(missing_ok=True)
        marker = f"STANDIN_MARKER={os.getpid()}-{time.monotonic_ns()}"
        self.scenario.write_text("slot 1 token Reader A\n")
        self.log.unlink(missing_ok=True)
        env = dict(self.wine.env, VORNALT_BEID_LIB=self.fake,
                   FAKE_PKCS11_SCENARIO=windows_path(self.scenario),
                   FAKE_PKCS11_LOG=windows_path(self.log),
                   STANDIN_STARTED=windows_path(started), STANDIN_RECORD=windows_path(self.record),
                   STANDIN_MARKER=marker.split("=", 1)[1])
        bridge = subprocess.Popen(["wine", str(self.exe)], stdin=subprocess.PIPE,
                                  stdout=subprocess.PIPE, stderr=subprocess.PIPE, env=env)
        dialogs = []
        try:
            bridge.stdin.write(request(RECOVERY_REQUEST))
            bridge.stdin.flush()
            deadline = time.monotonic() + 60
            while not started.exists() and time.monotonic() < deadline:
                time.sleep(0.05)
            assert started.exists(), "the dialog did not start"
            dialogs = self.unix_processes_with(marker.encode(), b"powershell.exe")
            expect(len(dialogs), 1, "the dialog's processes")
            yield bridge, lambda: self.unix_processes_with(marker.encode(), b"powershell.exe")
        finally:
            kill_all(dialogs)
            if bridge.poll() is None:
                bridge.kill()
            for stream in (bridge.stdin, bridge.stdout):
                if not stream.closed:
                    stream.close()
            bridge.stderr.read()
            bridge.wait(timeout=10)

    def dialog_ends_with_the_bridge(self):
        with self.bridge_with_dialog_open() as (bridge, dialogs_left):
            # Ended as a browser ends a host, with no chance to clean up.
            bridge.send_signal(signal.SIGKILL)
            bridge.wait(timeout=10)
            killed_at = time.monotonic()
            while dialogs_left():
                assert time.monotonic() - killed_at < 5, "the dialog outlived the bridge"
                time.sleep(0.02)
            print(f"note: the dialog ended {time.monotonic() - killed_at:.2f} s after the bridge")

    def dialog_ends_with_the_browser(self):
        """A crashed browser leaves its host running with both pipes broken: the dialog is
        ended, the card never asked to log in, and the bridge ends as on a failed write.
        The browser is a Windows program here: Wine's own pipes report a broken pipe as
        Windows does, the Unix pipes of a Unix parent do not."""
        started = self.work / "dialog-started"
        started.unlink(missing_ok=True)
        marker = f"{os.getpid()}-{time.monotonic_ns()}"
        request_file = self.work / "recovery-request"
        request_file.write_bytes(request(RECOVERY_REQUEST))
        self.scenario.write_text("slot 1 token Reader A\n")
        self.log.unlink(missing_ok=True)
        env = dict(self.wine.env, VORNALT_BEID_LIB=self.fake,
                   FAKE_PKCS11_SCENARIO=windows_path(self.scenario),
                   FAKE_PKCS11_LOG=windows_path(self.log),
                   STANDIN_STARTED=windows_path(started), STANDIN_RECORD=windows_path(self.record),
                   STANDIN_MARKER=marker)
        browser = subprocess.Popen(
            ["wine", str(self.pieces / "crashing_browser.exe"), windows_path(request_file),
             windows_path(self.exe)],
            stdin=subprocess.DEVNULL, stdout=subprocess.DEVNULL, stderr=subprocess.PIPE, env=env)
        left = []
        try:
            expect(browser.wait(timeout=90), 0, "the browser stand-in's exit status")
            gone_at = time.monotonic()

            def left_running():
                return (self.unix_processes_with(f"STANDIN_MARKER={marker}".encode(), b"powershell.exe")
                        + self.unix_processes_with(f"STANDIN_MARKER={marker}".encode(),
                                                   b"vornalt-bridge.exe"))
            while left_running():
                assert time.monotonic() - gone_at < 5, "outlived the browser: " + " ".join(
                    Path(f"/proc/{pid}/cmdline").read_bytes().decode(errors="replace")
                    for pid in left_running())
                time.sleep(0.02)
            print(f"note: the dialog and the bridge ended {time.monotonic() - gone_at:.2f} s "
                  "after the browser")
            assert b"write error" in browser.stderr.read(), "no write error reported"
            calls = self.calls() if self.log.exists() else []
            assert "C_Login" not in calls, f"the card was asked to log in: {calls}"
        finally:
            left = (self.unix_processes_with(f"STANDIN_MARKER={marker}".encode(), b"powershell.exe")
                    + self.unix_processes_with(f"STANDIN_MARKER={marker}".encode(),
                                               b"vornalt-bridge.exe"))
            kill_all(left)
            if browser.poll() is None:
                browser.kill()
            browser.communicate(timeout=10)

    # ---- the confirmation's language -----------------------------------------------

    def locale_path(self):
        """A folder of the compiled LOCALES, for LOCPATH."""
        folder = self.work / "locales"
        if not folder.exists():
            folder.mkdir()
            for name in LOCALES:
                subprocess.run(["localedef", "-i", name, "-f", "UTF-8",
                                str(folder / f"{name}.UTF-8")], check=True, capture_output=True)
        return str(folder)

    def dialog_texts(self, locale, op=1):
        """VN_TITLE and VN_BODY as the stand-in read them, in UTF-16, code point by code
        point, with the locale variables given (Wine takes the user's UI language from
        them) and the dialog cancelled."""
        points = self.work / "code-points"
        points.unlink(missing_ok=True)
        env = {"STANDIN_RECORD": windows_path(self.record), "STANDIN_EXIT": "1",
               "STANDIN_CODE_POINTS": windows_path(points), "LOCPATH": self.locale_path()}
        env.update(locale)
        out, err, status = self.middleware(request(dict(RECOVERY_REQUEST, op=op)), env=env)
        expect((err, status), (b"", 0), f"stderr and status with {locale}")
        expect(response_of(out)["code"], "user-declined", f"answer with {locale}")
        lines = points.read_text().split("\n")
        return tuple("".join(chr(int(p, 16)) for p in line.split()) for line in lines[:2])

    def language_follows_the_ui_language(self):
        english, dutch = "Vornalt: Start recovery", "Vornalt: Herstel starten"
        cases = [
            ({"LANG": "nl_BE.UTF-8"}, dutch),
            ({"LANG": "fr_BE.UTF-8"}, "Vornalt\u00a0: Démarrer la récupération"),
            ({"LANG": "de_AT.UTF-8"}, "Vornalt: Wiederherstellung starten"),
            ({"LC_ALL": "nl_BE.UTF-8", "LANG": "fr_BE.UTF-8"}, dutch),
            ({"LANG": "en_GB.UTF-8"}, english),
            ({"LANG": "pt_BR.UTF-8"}, english),
            ({"LANGUAGE": "fr:en", "LANG": "C"}, english),
            ({"LANG": "C.UTF-8"}, english),
        ]
        for locale, title in cases:
            expect(self.dialog_texts(locale)[0], title, f"title with {locale}")
        # The Windows call decided, not the variables themselves.
        out, _, _ = self.wine.run(self.bare_exe, ["--diagnose"],
                                  env={"LANG": "pt_BR.UTF-8", "LOCPATH": self.locale_path()})
        wanted = "language: English, decided by GetUserPreferredUILanguages: pt-BR"
        assert wanted in out.decode(), out

    def accents_reach_the_dialog(self):
        did = "did:vornalt:" + RECOVERY_REQUEST["did"]
        pairing = hashlib.sha256(
            b"vornalt::recovery::pairing-fp::v1" + bytes.fromhex(RECOVERY_REQUEST["key"])
            + bytes.fromhex(RECOVERY_REQUEST["ephX25519Pub"])
            + bytes.fromhex(RECOVERY_REQUEST["pairingSessionId"])).hexdigest()[:20].upper()
        code = "-".join(pairing[i:i + 4] for i in range(0, 20, 4))
        origin = RECOVERY_REQUEST["origin"]
        french = (
            "Vornalt\u00a0: Démarrer la récupération",
            f"Vous démarrez la récupération de l’identité Vornalt {did} sur "
            f"votre nouveau téléphone.\n\nCode de couplage\u00a0: {code}\n\nContinuez "
            "uniquement si votre téléphone affiche exactement ce code. Votre carte eID "
            "signera cette opération, puis demandera votre code PIN.\n\n"
            f"Demandé par {origin}")
        german = (  # operation 3
            "Vornalt: Wiederherstellung rückgängig machen",
            f"Sie holen die Vornalt-Identität {did} mit diesem Telefon zurück."
            f"\n\nKopplungscode: {code}\n\nFahren Sie nur fort, wenn Ihr Telefon genau "
            "diesen Code anzeigt. Ihre eID-Karte signiert dies und fragt anschließend nach "
            f"Ihrem PIN-Code.\n\nAngefordert von {origin}")
        expect(self.dialog_texts({"LANG": "fr_BE.UTF-8"}), french, "French texts")
        expect(self.dialog_texts({"LANG": "de_AT.UTF-8"}, op=3), german, "German texts")

    # ---- diagnosis -----------------------------------------------------------------

    def diagnose(self, exe):
        self.scenario.write_text("slot 1 token Card Reader\n")
        env = {"VORNALT_BEID_LIB": self.fake, "FAKE_PKCS11_SCENARIO": windows_path(self.scenario)}
        out, err, status = self.wine.run(exe, ["--diagnose"], request({"id": "d", "type": "status"}),
                                         env)
        return out.decode(), err, status

    def reg(self, *args):
        subprocess.run(["wine", "reg", *args], env=self.wine.env, check=True,
                       stdout=subprocess.DEVNULL, stderr=subprocess.DEVNULL)

    def diagnose_finds_registry_keys(self):
        """Keys added with reg are found; one pointing at a missing file is a problem."""
        chrome_key = r"HKCU\Software\Google\Chrome\NativeMessagingHosts\com.vornalt.bridge"
        firefox_key = r"HKCU\Software\Mozilla\NativeMessagingHosts\com.vornalt.bridge"
        manifest = self.work / "com.vornalt.bridge.json"
        manifest.write_text(json.dumps({
            "name": "com.vornalt.bridge", "description": "d", "path": windows_path(self.exe),
            "type": "stdio",
            "allowed_origins": ["chrome-extension://abcdefghijklmnopabcdefghijklmnop/"]}))
        self.reg("add", chrome_key, "/ve", "/t", "REG_SZ", "/d", windows_path(manifest), "/f")
        self.reg("add", firefox_key, "/ve", "/t", "REG_SZ", "/d",
                 windows_path(self.work / "missing.json"), "/f")
        try:
            out, err, status = self.diagnose(self.exe)
        finally:
            self.reg("delete", chrome_key, "/f")
            self.reg("delete", firefox_key, "/f")
        expect(err, b"", "stderr")
        assert out.startswith("vornalt-bridge 0.1.7"), out
        for needle, wanted in (("Google Chrome (per user)", "ok"), ("Firefox (per user)", "PROBLEM"),
                               ("C_Initialize", "ok"), ("card:", "ok"),
                               ("powershell.exe", "ok")):
            expect(verdict_of(out, needle), wanted, f"{needle} in\n{out}")
        expect(status, 1, "exit status with a broken registration")

    def diagnose_without_dialog_or_registration(self):
        with self.without_system_dialog():
            out, _, status = self.diagnose(self.bare_exe)
        for needle, wanted in (("powershell.exe", "PROBLEM"),
                               ("no browser has a good registration", "PROBLEM"),
                               ("Firefox (per user)", "-")):
            expect(verdict_of(out, needle), wanted, f"{needle} in\n{out}")
        expect(status, 1, "exit status")

    def dialog_program_missing(self):
        with self.without_system_dialog():
            response = self.dialog(0, exe=self.bare_exe)
        expect(response["code"], "no-confirm-dialog", "code")
        message = response["error"]
        assert message.startswith("could not show the confirmation: "), message
        assert message.endswith(" (os error 2)"), message


def main(argv):
    if len(argv) != 5:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir, linux_bridge = (Path(arg).resolve() for arg in argv[1:3])
    hpke_open = [argv[3], str(Path(argv[4]).resolve())]

    def tests(wine, work):
        return WindowsTests(wine, build_dir, linux_bridge, hpke_open, work)
    return run_in_wine(tests, (
        "version", "self_test", "self_test_declined", "framing_is_byte_exact",
        "stream_ends_and_limits", "reader_gone", "answers_too_large_are_made_to_fit",
        "middleware_status", "middleware_prints_stay_off_the_stream", "backend_from_environment",
        "middleware_under_a_non_ascii_path", "middleware_refused",
        "bare_library_name_is_the_file_in_the_working_directory",
        "middleware_finds_companions_in_its_own_folder",
        "middleware_found_where_windows_puts_program_files", "slots_not_recognized",
        "pin_outcomes", "dialog_gets_its_arguments_and_texts",
        "dialog_exit_codes", "dialog_program_is_the_systems",
        "dialog_inherits_only_its_standard_handles", "dialog_ends_with_the_bridge",
        "dialog_ends_with_the_browser",
        "dialog_program_missing", "language_follows_the_ui_language",
        "accents_reach_the_dialog",
        "diagnose_finds_registry_keys", "diagnose_without_dialog_or_registration"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
