#!/usr/bin/env python3
"""Tests of the Windows installer (scripts/build-msi.sh), installed under Wine.

Usage: msi_tests.py WINDOWS_BUILD_DIR SOURCE_DIR

Installers are built from the cross-built program with test ids; one is installed
with msiexec in a Wine prefix made for this run, replaced by a higher version and
removed again; then the same for one user. Wine's Windows Installer checks less than Windows' own: this shows
what the package does, not that Windows accepts it.
"""

import os
import shutil
import subprocess
import sys
import tempfile
import time
from pathlib import Path

# The source tree stays clean: no compiled copy of the module imported beside it.
sys.dont_write_bytecode = True
from wine_tests import expect, run_in_wine, verdict_of, windows_path  # noqa: E402

CHROME_IDS = ["jjcniljfajlnhghccanhdajdplnccaad", "abcdefghijklmnopabcdefghijklmnop"]
FIREFOX_ID = "bridge@vornalt.app"
PROGRAM_FOLDER = r"C:\Program Files\Vornalt"
PROGRAM = PROGRAM_FOLDER + r"\vornalt-bridge.exe"
# Each manifest names the program relative to its own folder, wherever that is.
MANIFEST_PROGRAM = "vornalt-bridge.exe"
PROGRAMS_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion"
MANIFESTS = {"chromium": "com.vornalt.bridge.chromium.json",
             "firefox": "com.vornalt.bridge.firefox.json"}
UNINSTALL_KEY = r"HKLM\Software\Microsoft\Windows\CurrentVersion\Uninstall"
# A fixed date for the builds, so that two of them can be compared byte for byte.
SOURCE_DATE_EPOCH = "1765000000"


def browser_keys(source_dir):
    """(browser, manifest kind, key) for each browser, from the table the installer is built from."""
    rows = (source_dir / "data" / "windows-native-messaging-keys.tsv").read_text().splitlines()
    return [tuple(row.split("\t")) for row in rows if row.strip() and not row.startswith("#")]


class MsiTests:
    def __init__(self, wine, build_dir, source_dir, work):
        self.wine = wine
        self.exe = build_dir / "vornalt-bridge.exe"
        self.source_dir = source_dir
        self.build_msi = source_dir / "scripts" / "build-msi.sh"
        self.check_manifest = source_dir / "tests" / "package" / "check_manifest.py"
        self.keys = browser_keys(source_dir)
        self.work = work
        self.drive_c = wine.root / "prefix" / "drive_c"
        self.first = work / "first.msi"
        self.second = work / "second.msi"

    def build(self, output, *args, env=None):
        merged = dict(os.environ, SOURCE_DATE_EPOCH=SOURCE_DATE_EPOCH)
        merged.update(env or {})
        return subprocess.run(["bash", str(self.build_msi), "--exe", str(self.exe),
                               "--output", str(output), *args],
                              capture_output=True, text=True, env=merged)

    def built(self, output, *args, env=None):
        done = self.build(output, *args, env=env)
        expect(done.returncode, 0, f"build-msi {args}: {done.stderr}")
        return output

    @staticmethod
    def product_code(msi):
        table = subprocess.run(["msiinfo", "export", str(msi), "Property"], capture_output=True,
                               text=True, check=True).stdout
        return dict(line.split("\t", 1) for line in table.splitlines() if "\t" in line)["ProductCode"]

    def msiexec_status(self, *args):
        # Output to a file, not a pipe: the installer service that msiexec starts
        # inherits it and would hold a pipe open for as long as it stays up.
        with tempfile.TemporaryFile() as output:
            status = subprocess.run(["wine", "msiexec", *args, "/qn"], stdout=output,
                                    stderr=subprocess.STDOUT, env=self.wine.env,
                                    timeout=120).returncode
            output.seek(0)
            return status, output.read()

    def msiexec(self, *args):
        status, output = self.msiexec_status(*args)
        expect(status, 0, f"msiexec {args}: {output!r}")

    def reg_defaults(self, queries):
        """Each (key, view)'s default value in the 64- or 32-bit view, or None without
        the key. The queries run side by side: starting Wine's reg is the slow part."""
        children = [subprocess.Popen(["wine", "reg", "query", key, "/ve", f"/reg:{view}"],
                                     stdout=subprocess.PIPE, stderr=subprocess.DEVNULL,
                                     env=self.wine.env) for key, view in queries]
        values = []
        for child in children:
            out, _ = child.communicate(timeout=120)
            lines = [line for line in out.decode().splitlines() if "REG_SZ" in line]
            if child.returncode != 0:
                values.append(None)
            else:
                values.append(lines[0].split("REG_SZ", 1)[1].strip() if lines else "")
        return values

    def reg_default(self, key, view):
        return self.reg_defaults([(key, view)])[0]

    def expect_keys(self, wanted, view, what):
        """wanted: the expected default value (or None) of each of the browsers' keys,
        given as a path under a root key."""
        got = self.reg_defaults([(key, view) for key in wanted])
        expect(dict(zip(wanted, got)), wanted, what)

    def installed_folder(self):
        return self.drive_c / "Program Files" / "Vornalt"

    def check_manifests(self, folder, program):
        for kind, ids in (("chromium", CHROME_IDS), ("firefox", [FIREFOX_ID])):
            done = subprocess.run([sys.executable, str(self.check_manifest),
                                   str(folder / MANIFESTS[kind]), program, kind, *ids],
                                  capture_output=True, text=True)
            expect(done.returncode, 0, f"{kind} manifest: {done.stderr}")

    def registrations_resolve(self, program, scope="system"):
        """The installed program's own diagnosis, which resolves each manifest's path as
        the browsers do on Windows, finds itself through every key of the scope."""
        out, _, _ = self.wine.run(program, ["--diagnose"])
        report = out.decode()
        for browser in ("Google Chrome", "Chromium", "Microsoft Edge", "Firefox"):
            expect(verdict_of(report, f"{browser} ({scope}): "), "ok", f"{browser} in\n{report}")

    def self_test(self, program):
        _, err, status = self.wine.run(program, ["--self-test"])
        expect((err, status),
               (b"[vornalt-bridge] self-test OK (mock backend, 4/4 responses ok)\n", 0),
               f"the self-test of {program}")

    # ---- building ------------------------------------------------------------------

    def refused_builds(self):
        chrome = ["--extension-id", CHROME_IDS[0]]
        for args, message in (
                ([], "no extension id"),
                (["--extension-id", "JJCNILJFAJLNHGHCCANHDAJDPLNCCAAD"], "not a Chromium extension id"),
                (["--extension-id", CHROME_IDS[0][:31]], "not a Chromium extension id"),
                (["--firefox-id", "bridge.vornalt.app"], "not a Firefox add-on id"),
                ([*chrome, "--version", "0.1"], "the version must be X.Y.Z"),
                ([*chrome, "--sign-cert", str(self.exe)], "needs both --sign-cert and --sign-key")):
            output = self.work / "refused.msi"
            done = self.build(output, *args)
            expect(done.returncode, 2, f"status for {args}: {done.stderr}")
            assert message in done.stderr, f"{args}: {done.stderr!r} lacks {message!r}"
            assert not output.exists(), f"{args}: an installer was written"

    def builds_are_reproducible(self):
        ids = [arg for i in CHROME_IDS for arg in ("--extension-id", i)] + ["--firefox-id", FIREFOX_ID]
        self.built(self.first, *ids)
        again = self.built(self.work / "again.msi", *ids)
        expect(again.read_bytes() == self.first.read_bytes(), True, "two builds are the same bytes")
        # The second version registers with the Chromium family only: the upgrade
        # must take the Firefox registration away.
        self.built(self.second, "--extension-id", CHROME_IDS[0], "--version", "0.1.8")
        codes = [self.product_code(msi) for msi in (self.first, again, self.second)]
        expect(codes[0], codes[1], "ProductCode of the same version")
        assert codes[0] != codes[2], f"the same ProductCode for two versions: {codes}"

    def signing(self):
        cert, key = self.work / "cert.pem", self.work / "key.pem"
        subprocess.run(["openssl", "req", "-x509", "-newkey", "rsa:2048", "-nodes", "-subj",
                        "/CN=Vornalt test signing", "-days", "2", "-keyout", str(key),
                        "-out", str(cert)], check=True, capture_output=True)
        # Signed at the present time, within the throw-away certificate's validity.
        now = {"SOURCE_DATE_EPOCH": str(int(time.time()))}
        signed = self.built(self.work / "signed.msi", "--extension-id", CHROME_IDS[0],
                            "--sign-cert", str(cert), "--sign-key", str(key), env=now)
        unpacked = self.work / "unpacked"
        subprocess.run(["msiextract", "-C", str(unpacked), str(signed)], check=True,
                       capture_output=True)
        program = next(unpacked.rglob("vornalt-bridge.exe"))
        for file in (signed, program):
            done = subprocess.run(["osslsigncode", "verify", "-CAfile", str(cert), "-in", str(file)],
                                  capture_output=True, text=True)
            expect(done.returncode, 0, f"verify {file.name}: {done.stdout} {done.stderr}")
        unsigned = subprocess.run(["osslsigncode", "verify", "-in", str(self.first)],
                                  capture_output=True, text=True)
        assert unsigned.returncode != 0, "the installer built without a certificate is signed"

    # ---- installing ----------------------------------------------------------------

    def installs_for_every_browser(self):
        self.msiexec("/i", windows_path(self.first))
        expect(sorted(p.name for p in self.installed_folder().iterdir()),
               sorted(["vornalt-bridge.exe", *MANIFESTS.values()]), "installed files")
        self.expect_keys({rf"HKLM\{key}": rf"{PROGRAM_FOLDER}\{MANIFESTS[kind]}"
                          for _, kind, key in self.keys}, 64, "the browsers' keys")
        self.expect_keys({rf"HKLM\{key}": None for _, _, key in self.keys}, 32,
                         "the browsers' keys in the 32-bit view")
        self.check_manifests(self.installed_folder(), MANIFEST_PROGRAM)
        self.registrations_resolve(PROGRAM)
        self.self_test(PROGRAM)

    def newer_version_replaces_older(self):
        first, second = self.product_code(self.first), self.product_code(self.second)
        self.msiexec("/i", windows_path(self.second))
        expect(self.reg_default(rf"{UNINSTALL_KEY}\{first}", 64), None, "the first version's entry")
        out, _, status = self.wine.run("reg", ["query", rf"{UNINSTALL_KEY}\{second}", "/v",
                                               "DisplayVersion"])
        expect(status, 0, "the second version's entry")
        assert "0.1.8" in out.decode(), out
        expect(sorted(p.name for p in self.installed_folder().iterdir()),
               sorted(["vornalt-bridge.exe", MANIFESTS["chromium"]]), "files after the upgrade")
        self.expect_keys({rf"HKLM\{key}": rf"{PROGRAM_FOLDER}\{MANIFESTS[kind]}"
                          if kind == "chromium" else None for _, kind, key in self.keys},
                         64, "the browsers' keys after the upgrade")
        # The older version is refused over the newer one, which stays.
        status, _ = self.msiexec_status("/i", windows_path(self.first))
        assert status != 0, "the older version was installed over the newer one"
        expect(self.reg_default(rf"{UNINSTALL_KEY}\{first}", 64), None, "the older version's entry")
        assert (self.installed_folder() / "vornalt-bridge.exe").exists(), "the program is gone"

    def uninstall_leaves_nothing(self):
        second = self.product_code(self.second)
        self.msiexec("/x", windows_path(self.second))
        assert not self.installed_folder().exists(), "the program's folder is left behind"
        self.expect_keys({rf"HKLM\{key}": None for _, _, key in self.keys}, 64,
                         "the browsers' keys after removal")
        expect(self.reg_default(rf"{UNINSTALL_KEY}\{second}", 64), None, "the product's entry")

    def per_machine_on_another_drive(self):
        # Program Files on drive D: the installation works there as on C:.
        drive = self.work / "drive-d"
        (drive / "Apps").mkdir(parents=True)
        letter = self.wine.root / "prefix" / "dosdevices" / "d:"
        letter.unlink(missing_ok=True)
        letter.symlink_to(drive)
        self.wine.run("reg", ["add", PROGRAMS_KEY, "/v", "ProgramFilesDir", "/t", "REG_SZ",
                              "/d", r"D:\Apps", "/f"])
        try:
            self.msiexec("/i", windows_path(self.first))
            folder = drive / "Apps" / "Vornalt"
            expect(sorted(p.name for p in folder.iterdir()),
                   sorted(["vornalt-bridge.exe", *MANIFESTS.values()]), "installed files")
            expect(self.installed_folder().exists(), False, "a folder on drive C:")
            self.expect_keys({rf"HKLM\{key}": rf"D:\Apps\Vornalt\{MANIFESTS[kind]}"
                              for _, kind, key in self.keys}, 64, "the browsers' keys")
            self.check_manifests(folder, MANIFEST_PROGRAM)
            self.registrations_resolve(r"D:\Apps\Vornalt\vornalt-bridge.exe")
            self.msiexec("/x", windows_path(self.first))
            assert not folder.exists(), "the program's folder is left behind"
        finally:
            if (drive / "Apps" / "Vornalt").exists():  # a failure above: the next case starts clean
                self.msiexec_status("/x", windows_path(self.first))
            self.wine.run("reg", ["add", PROGRAMS_KEY, "/v", "ProgramFilesDir", "/t", "REG_SZ",
                                  "/d", r"C:\Program Files", "/f"])
            letter.unlink()
            shutil.rmtree(drive, ignore_errors=True)

    def per_user(self):
        ids = [arg for i in CHROME_IDS for arg in ("--extension-id", i)] + ["--firefox-id", FIREFOX_ID]
        msi = self.built(self.work / "per-user.msi", "--per-user", *ids)
        self.msiexec("/i", windows_path(msi))
        folders = list(self.drive_c.glob("users/*/AppData/Local/Vornalt"))
        expect(len(folders), 1, "folders in the user's local application data")
        folder = folders[0]
        windows_folder = "C:\\" + "\\".join(folder.relative_to(self.drive_c).parts)
        expect(sorted(p.name for p in folder.iterdir()),
               sorted(["vornalt-bridge.exe", *MANIFESTS.values()]), "installed files")
        self.expect_keys({**{rf"HKCU\{key}": rf"{windows_folder}\{MANIFESTS[kind]}"
                             for _, kind, key in self.keys},
                          **{rf"HKLM\{key}": None for _, _, key in self.keys}},
                         64, "the browsers' keys for the user and for every user")
        # The folder differs per user: the manifests name the program beside them.
        self.check_manifests(folder, MANIFEST_PROGRAM)
        self.registrations_resolve(rf"{windows_folder}\vornalt-bridge.exe", "per user")
        self.self_test(rf"{windows_folder}\vornalt-bridge.exe")
        self.msiexec("/x", windows_path(msi))
        assert not folder.exists(), "the program's folder is left behind"
        self.expect_keys({**{rf"HKCU\{key}": None for _, _, key in self.keys},
                          r"HKCU\Software\Vornalt": None}, 64, "the keys after removal")


def main(argv):
    if len(argv) != 3:
        print(__doc__, file=sys.stderr)
        return 2
    build_dir, source_dir = (Path(arg).resolve() for arg in argv[1:])

    def tests(wine, work):
        return MsiTests(wine, build_dir, source_dir, work)
    # In order: each step installs over the one before.
    return run_in_wine(tests, (
        "refused_builds", "builds_are_reproducible", "signing", "installs_for_every_browser",
        "newer_version_replaces_older", "uninstall_leaves_nothing", "per_machine_on_another_drive",
        "per_user"))


if __name__ == "__main__":
    sys.exit(main(sys.argv))
