#!/usr/bin/env python3
"""Checks the hardening of the release programs themselves.

usage: check_hardening.py ARTIFACTS_DIR

Linux programs (x86-64, and arm64 in linux-arm64/): Debian's hardening-check (PIE,
stack protector, fortified calls, full RELRO, immediate binding), the compiler
flags of each of our compile units (from the debug file; control-flow protection
on x86-64, branch protection on arm64), no executable stack, and the C++ runtime
linked in and libcrypto loaded only when a request needs it, so that the only shared
libraries it needs are the C library's.
Windows program: the PE header's DllCharacteristics (ASLR with high entropy, DEP),
libssp's stack protector linked in, and no debug information left inside: that
lives in the .debug file the program names.
"""
import struct
import subprocess
import sys
from pathlib import Path

failures = []


def check(condition, what):
    if not condition:
        failures.append(what)


# The flag of each architecture's control-flow hardening.
CONTROL_FLOW_FLAG = {"x86-64": "-fcf-protection", "arm64": "-mbranch-protection=standard"}
# readelf's name of each architecture's machine.
MACHINE = {"x86-64": "Advanced Micro Devices X86-64", "arm64": "AArch64"}


def check_linux(program, debug_file, architecture):
    # hardening-check sees stack-clash probes only in functions with large frames
    # (it says "unknown" otherwise), and Debian 12's own start files carry no
    # control-flow marking (IBT on x86-64, BTI on arm64), so no linked program has
    # it: both flags are checked on each of our compile units instead.
    result = subprocess.run(["hardening-check", "--nocfprotection", str(program)],
                            capture_output=True, text=True)
    check(result.returncode == 0, f"hardening-check {program.name}:\n{result.stdout}{result.stderr}")

    units = subprocess.run(["readelf", "--debug-dump=info", "--dwarf-depth=1", str(debug_file)],
                           capture_output=True, text=True).stdout
    producer = None
    ours = 0
    for line in units.splitlines():
        if "DW_AT_producer" in line:
            producer = line
        elif "DW_AT_name" in line and line.rstrip().split(": ")[-1].startswith("./src/"):
            ours += 1
            for flag in ("-fstack-protector-strong", "-fstack-clash-protection",
                         CONTROL_FLOW_FLAG[architecture]):
                check(producer and flag in producer,
                      f"{line.split(': ')[-1].strip()} compiled without {flag}")
    check(ours > 0, f"{debug_file.name}: no compile unit of ours found")

    dynamic = subprocess.run(["readelf", "-d", "-l", "-W", str(program)],
                             capture_output=True, text=True, check=True).stdout
    needed = sorted(line.split("[")[1].rstrip("]") for line in dynamic.splitlines()
                    if "(NEEDED)" in line)
    allowed = ("libc.so.", "libm.so.", "ld-linux")
    for library in needed:
        check(library.startswith(allowed), f"{program.name} needs {library}")
    stack = [line for line in dynamic.splitlines() if "GNU_STACK" in line]
    check(stack and "RWE" not in stack[0], f"{program.name}: executable stack {stack}")
    header = subprocess.run(["readelf", "-h", str(program)], capture_output=True, text=True,
                            check=True).stdout
    machine = [line.split(":", 1)[1].strip() for line in header.splitlines()
               if line.strip().startswith("Machine:")]
    check(machine == [MACHINE[architecture]], f"{program.name}: built for {machine}")


# IMAGE_DLLCHARACTERISTICS_* of the PE optional header.
HIGH_ENTROPY_VA = 0x0020
DYNAMIC_BASE = 0x0040
NX_COMPAT = 0x0100


def pe_header(data):
    """DllCharacteristics and the section names of a PE32+ image."""
    pe = struct.unpack_from("<I", data, 0x3C)[0]
    check(data[pe:pe + 4] == b"PE\0\0", "no PE signature")
    sections, symbol_table, symbol_count, optional_size = struct.unpack_from("<H4xIIH", data, pe + 6)
    optional = pe + 24
    check(struct.unpack_from("<H", data, optional)[0] == 0x20B, "not a PE32+ image")
    characteristics = struct.unpack_from("<H", data, optional + 70)[0]
    # Names longer than 8 bytes are "/offset" into the string table after the symbols.
    strings = symbol_table + 18 * symbol_count
    names = []
    for i in range(sections):
        entry = optional + optional_size + 40 * i
        name = data[entry:entry + 8].rstrip(b"\0").decode()
        if name.startswith("/"):
            start = strings + int(name[1:])
            name = data[start:data.index(b"\0", start)].decode()
        names.append(name)
    return characteristics, names


def check_windows(program):
    data = program.read_bytes()
    characteristics, sections = pe_header(data)
    for flag, name in ((DYNAMIC_BASE, "dynamic base (ASLR)"), (HIGH_ENTROPY_VA, "high-entropy ASLR"),
                       (NX_COMPAT, "NX compatible (DEP)")):
        check(characteristics & flag, f"{program.name}: not {name}")
    check(b"stack smashing detected" in data, f"{program.name}: no stack protector (libssp)")
    check(not any(name.startswith(".debug") for name in sections),
          f"{program.name}: debug sections left inside: {sections}")
    check(".gnu_debuglink" in sections, f"{program.name}: names no debug file")


def main():
    artifacts = Path(sys.argv[1])
    for folder, architecture in ((artifacts, "x86-64"), (artifacts / "linux-arm64", "arm64")):
        before = len(failures)
        check_linux(folder / "vornalt-bridge", folder / "vornalt-bridge.debug", architecture)
        failures[before:] = [f"{architecture}: {failure}" for failure in failures[before:]]
    check_windows(artifacts / "vornalt-bridge.exe")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        return 1
    print("release programs: hardened")
    return 0


if __name__ == "__main__":
    sys.exit(main())
