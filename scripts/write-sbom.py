#!/usr/bin/env python3
"""Writes the software bill of materials of one release artifact: ARTIFACT.spdx.json,
an SPDX 2.3 JSON document beside it.

usage: write-sbom.py ARTIFACT KIND TREE [PROGRAM]
  KIND     program, deb, rpm or msi
  TREE     the CMake build tree the artifact was made in
  PROGRAM  for a package or an installer: the program it holds, when it lies in
           the release folder (the .exe the MSI packs); its hash is then recorded

The document names what is linked into the program, with versions (the C++ runtime,
nlohmann-json; OpenSSL's libcrypto and the mingw-w64 runtime on Windows), and the
libraries it loads at run time (the C library and libcrypto on Linux, the eID
middleware everywhere). It is the same bytes for the same artifact: its date is
SOURCE_DATE_EPOCH and its namespace is derived from the artifact's hash."""
import datetime
import hashlib
import json
import os
import re
import subprocess
import sys
from pathlib import Path

PROJECT_LICENSE = "Apache-2.0"
SUPPLIER = "Organization: Vornalt (support@vornalt.app)"


def sha256(path):
    digest = hashlib.sha256()
    with open(path, "rb") as f:
        for block in iter(lambda: f.read(1 << 20), b""):
            digest.update(block)
    return digest.hexdigest()


def cache_value(tree, name):
    for line in (tree / "CMakeCache.txt").read_text().splitlines():
        if line.startswith(name + ":"):
            return line.split("=", 1)[1]
    return ""


def compiler(tree):
    """The C++ compiler's version and the Debian package that brought it. The
    package's version is the exact one (mingw-w64's g++ calls itself 12-posix)."""
    version = path = ""
    for found in sorted(tree.glob("CMakeFiles/*/CMakeCXXCompiler.cmake")):
        text = found.read_text()
        version = re.search(r'CMAKE_CXX_COMPILER_VERSION "([^"]*)"', text).group(1)
        path = re.search(r'set\(CMAKE_CXX_COMPILER "([^"]+)"\)', text).group(1)
    package = debian_package_of(os.path.realpath(path)) if path else ""
    if package:
        version = re.match(r"(?:\d+:)?(\d+(?:\.\d+)*)", package.split(" ")[1]).group(1)
    return version, package


def debian_package_of(path):
    """'name version' of the Debian package holding PATH, or ''."""
    try:
        owner = subprocess.run(["dpkg-query", "-S", path], capture_output=True, text=True,
                               check=True).stdout.split(":")[0]
        version = subprocess.run(["dpkg-query", "-W", "-f=${Version}", owner],
                                 capture_output=True, text=True, check=True).stdout
        return f"{owner} {version}"
    except (OSError, subprocess.CalledProcessError):
        return ""


def nlohmann_json_version(tree):
    """From the headers compiled in: the cross build reaches the host's through a
    folder of links beside its package configuration."""
    config_dir = Path(cache_value(tree, "nlohmann_json_DIR"))
    for headers in (config_dir.parent / "nlohmann", Path("/usr/include/nlohmann")):
        for name in ("detail/abi_macros.hpp", "json.hpp"):
            header = headers / name
            if not header.is_file():
                continue
            parts = [re.search(rf"#define NLOHMANN_JSON_VERSION_{part} (\d+)", header.read_text())
                     for part in ("MAJOR", "MINOR", "PATCH")]
            if all(parts):
                return (".".join(m.group(1) for m in parts),
                        debian_package_of(os.path.realpath(header)))
    sys.exit(f"write-sbom: no nlohmann-json headers found for {tree}")


def mingw_openssl(tree):
    """Version and origin of the static libcrypto the Windows program links."""
    prefix = Path(cache_value(tree, "VORNALT_MINGW_OPENSSL"))
    source = {}
    if (prefix / "SOURCE").is_file():
        for line in (prefix / "SOURCE").read_text().splitlines():
            key, _, value = line.partition("=")
            source[key] = value
    if "version" not in source:
        header = (prefix / "include/openssl/opensslv.h").read_text()
        source["version"] = re.search(r'OPENSSL_FULL_VERSION_STR "([^"]+)"', header).group(1)
    return source


def component(ident, name, version, license_declared, comment, source_info="",
              copyright_text="NOASSERTION"):
    package = {
        "SPDXID": ident,
        "name": name,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "licenseConcluded": "NOASSERTION",
        "licenseDeclared": license_declared,
        "copyrightText": copyright_text,
        "primaryPackagePurpose": "LIBRARY",
        "comment": comment,
    }
    if version:
        package["versionInfo"] = version
    if source_info:
        package["sourceInfo"] = source_info
    return package


def main(argv):
    if len(argv) not in (4, 5):
        sys.exit(__doc__)
    artifact, kind, tree = Path(argv[1]), argv[2], Path(argv[3])
    program_file = Path(argv[4]) if len(argv) == 5 else None
    windows = any('CMAKE_SYSTEM_NAME "Windows"' in found.read_text()
                  for found in tree.glob("CMakeFiles/*/CMakeSystem.cmake"))
    version = cache_value(tree, "CMAKE_PROJECT_VERSION")
    epoch = int(os.environ["SOURCE_DATE_EPOCH"])
    created = datetime.datetime.fromtimestamp(epoch, datetime.timezone.utc)
    artifact_hash = sha256(artifact)

    packages = []
    relationships = []

    def relate(a, kind_of, b):
        relationships.append({"spdxElementId": a, "relationshipType": kind_of,
                              "relatedSpdxElement": b})

    purpose = {"program": "APPLICATION", "deb": "INSTALL", "rpm": "INSTALL", "msi": "INSTALL"}
    artifact_package = {
        "SPDXID": "SPDXRef-Artifact",
        "name": "vornalt-bridge",
        "versionInfo": version,
        "packageFileName": artifact.name,
        "supplier": SUPPLIER,
        "downloadLocation": "NOASSERTION",
        "filesAnalyzed": False,
        "checksums": [{"algorithm": "SHA256", "checksumValue": artifact_hash}],
        "licenseConcluded": PROJECT_LICENSE,
        "licenseDeclared": PROJECT_LICENSE,
        "copyrightText": "2026 Vornalt",
        "primaryPackagePurpose": purpose[kind],
    }
    packages.append(artifact_package)
    program_id = "SPDXRef-Artifact"
    if kind != "program":
        # The package or installer holds the program; the program links and loads the rest.
        program_id = "SPDXRef-Program"
        program = {
            "SPDXID": program_id,
            "name": "vornalt-bridge",
            "versionInfo": version,
            "packageFileName": "vornalt-bridge.exe" if windows else "vornalt-bridge",
            "supplier": SUPPLIER,
            "downloadLocation": "NOASSERTION",
            "filesAnalyzed": False,
            "licenseConcluded": PROJECT_LICENSE,
            "licenseDeclared": PROJECT_LICENSE,
            "copyrightText": "2026 Vornalt",
            "primaryPackagePurpose": "APPLICATION",
        }
        if program_file:
            program["checksums"] = [{"algorithm": "SHA256", "checksumValue": sha256(program_file)}]
        packages.append(program)
        relate("SPDXRef-Artifact", "CONTAINS", program_id)

    cxx_version, cxx_package = compiler(tree)
    packages.append(component(
        "SPDXRef-CxxRuntime", "GCC C++ runtime (libstdc++, libgcc)", cxx_version,
        "GPL-3.0-or-later WITH GCC-exception-3.1", "linked into the program",
        f"built with Debian's {cxx_package}" if cxx_package else "",
        "Free Software Foundation, Inc."))
    relate(program_id, "STATIC_LINK", "SPDXRef-CxxRuntime")
    json_version, json_package = nlohmann_json_version(tree)
    packages.append(component(
        "SPDXRef-NlohmannJson", "nlohmann-json", json_version, "MIT",
        "header-only, compiled into the program",
        f"Debian's {json_package}" if json_package else "", "2013-2022 Niels Lohmann"))
    relate(program_id, "STATIC_LINK", "SPDXRef-NlohmannJson")

    if windows:
        openssl = mingw_openssl(tree)
        packages.append(component(
            "SPDXRef-OpenSSL", "OpenSSL libcrypto", openssl["version"], "Apache-2.0",
            "static libcrypto linked into the program",
            "built from the " + openssl["origin"] if "origin" in openssl else "",
            "1998-2026 The OpenSSL Project Authors"))
        relate(program_id, "STATIC_LINK", "SPDXRef-OpenSSL")
        mingw = debian_package_of("/usr/x86_64-w64-mingw32/lib/libwinpthread.a")
        packages.append(component(
            "SPDXRef-MingwRuntime", "mingw-w64 runtime (start files, winpthreads)",
            mingw.split(" ")[1].split("-")[0] if mingw else "", "ZPL-2.1 AND MIT",
            "linked into the program", f"Debian's {mingw}" if mingw else "",
            "2009-2016 the mingw-w64 project"))
        relate(program_id, "STATIC_LINK", "SPDXRef-MingwRuntime")
        middleware_file = "beidpkcs11.dll"
    else:
        packages.append(component(
            "SPDXRef-Libc", "GNU C library", "", "LGPL-2.1-or-later",
            "the system's libc.so.6, 2.36 or later, linked dynamically"))
        relate(program_id, "DYNAMIC_LINK", "SPDXRef-Libc")
        libcrypto = "libcrypto.so.3"
        packages.append(component(
            "SPDXRef-Libcrypto", "OpenSSL libcrypto", "", "Apache-2.0",
            f"the system's {libcrypto} (OpenSSL 3), loaded at run time by the first request "
            "that needs it; it keeps the distribution's security updates"))
        relate("SPDXRef-Libcrypto", "RUNTIME_DEPENDENCY_OF", program_id)
        middleware_file = "libbeidpkcs11.so.0"
    packages.append(component(
        "SPDXRef-Middleware", "Belgian eID PKCS#11 middleware", "", "NOASSERTION",
        f"the user's own installation ({middleware_file}, or VORNALT_BEID_LIB), loaded for "
        "each request that reaches the card"))
    relate("SPDXRef-Middleware", "RUNTIME_DEPENDENCY_OF", program_id)

    document = {
        "spdxVersion": "SPDX-2.3",
        "dataLicense": "CC0-1.0",
        "SPDXID": "SPDXRef-DOCUMENT",
        "name": artifact.name,
        "documentNamespace": f"https://vornalt.app/spdx/{artifact.name}-{artifact_hash}",
        "creationInfo": {
            "created": created.strftime("%Y-%m-%dT%H:%M:%SZ"),
            "creators": ["Organization: Vornalt", "Tool: write-sbom.py"],
        },
        "packages": packages,
        "relationships": [{"spdxElementId": "SPDXRef-DOCUMENT", "relationshipType": "DESCRIBES",
                           "relatedSpdxElement": "SPDXRef-Artifact"}] + relationships,
    }
    out = artifact.with_name(artifact.name + ".spdx.json")
    out.write_text(json.dumps(document, indent=2, ensure_ascii=False) + "\n", encoding="utf-8")


if __name__ == "__main__":
    main(sys.argv)
