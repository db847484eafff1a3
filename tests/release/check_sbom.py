"""Checks the release's software bills of materials: python3 check_sbom.py RELEASE_DIR

Every program, package and installer has ARTIFACT.spdx.json beside it, listed in
SHA256SUMS; each is an SPDX 2.3 JSON document with the fields the specification
requires, describes its artifact by the artifact's own hash, and names what the
program links (with versions) and loads at run time. The OpenSSL version it gives
for the Windows program is the one built into that program."""
import hashlib
import json
import re
import sys
from pathlib import Path

RELATIONSHIP_TYPES = {"DESCRIBES", "CONTAINS", "STATIC_LINK", "DYNAMIC_LINK",
                      "RUNTIME_DEPENDENCY_OF", "DEPENDS_ON"}
CHECKSUM_ALGORITHMS = {"SHA1", "SHA224", "SHA256", "SHA384", "SHA512", "SHA3-256", "SHA3-384",
                       "SHA3-512", "BLAKE2b-256", "BLAKE2b-384", "BLAKE2b-512", "BLAKE3", "MD2",
                       "MD4", "MD5", "MD6", "ADLER32"}
PURPOSES = {"APPLICATION", "FRAMEWORK", "LIBRARY", "CONTAINER", "OPERATING-SYSTEM", "DEVICE",
            "FIRMWARE", "SOURCE", "ARCHIVE", "FILE", "INSTALL", "OTHER"}
IDENT = re.compile(r"SPDXRef-[A-Za-z0-9.-]+")
CREATED = re.compile(r"\d{4}-\d\d-\d\dT\d\d:\d\d:\d\dZ")

failures = []


def expect(condition, what):
    if not condition:
        failures.append(what)
    return condition


def check_shape(name, doc):
    """The SPDX 2.3 document fields, required or used here, and their forms."""
    expect(doc.get("spdxVersion") == "SPDX-2.3", f"{name}: spdxVersion")
    expect(doc.get("dataLicense") == "CC0-1.0", f"{name}: dataLicense")
    expect(doc.get("SPDXID") == "SPDXRef-DOCUMENT", f"{name}: SPDXID")
    expect(isinstance(doc.get("name"), str) and doc["name"], f"{name}: name")
    namespace = doc.get("documentNamespace", "")
    expect(re.fullmatch(r"https://[^#\s]+", namespace), f"{name}: documentNamespace {namespace!r}")
    info = doc.get("creationInfo", {})
    expect(CREATED.fullmatch(info.get("created", "")), f"{name}: creationInfo.created")
    creators = info.get("creators", [])
    expect(creators and all(re.match(r"(Person|Organization|Tool): \S", c) for c in creators),
           f"{name}: creationInfo.creators {creators}")
    idents = {"SPDXRef-DOCUMENT"}
    for package in doc.get("packages", []):
        ident = package.get("SPDXID", "")
        expect(IDENT.fullmatch(ident) and ident not in idents, f"{name}: package SPDXID {ident!r}")
        idents.add(ident)
        for field in ("name", "downloadLocation"):
            expect(isinstance(package.get(field), str) and package[field],
                   f"{name}: {ident} has no {field}")
        expect(package.get("filesAnalyzed") is False and "packageVerificationCode" not in package,
               f"{name}: {ident} filesAnalyzed")
        for checksum in package.get("checksums", []):
            expect(checksum.get("algorithm") in CHECKSUM_ALGORITHMS and
                   re.fullmatch(r"[0-9a-f]+", checksum.get("checksumValue", "")),
                   f"{name}: {ident} checksum {checksum}")
        expect(package.get("primaryPackagePurpose", "OTHER") in PURPOSES,
               f"{name}: {ident} primaryPackagePurpose")
    for relation in doc.get("relationships", []):
        expect(relation.get("relationshipType") in RELATIONSHIP_TYPES and
               relation.get("spdxElementId") in idents and
               relation.get("relatedSpdxElement") in idents, f"{name}: relationship {relation}")
    return idents


def sha256(path):
    return hashlib.sha256(path.read_bytes()).hexdigest()


def related(doc, subject, kind):
    """Packages that SUBJECT has KIND relationships with (either direction for run time)."""
    by_id = {p["SPDXID"]: p for p in doc["packages"]}
    found = []
    for r in doc["relationships"]:
        if r["relationshipType"] != kind:
            continue
        if r["spdxElementId"] == subject:
            found.append(by_id[r["relatedSpdxElement"]])
        elif kind == "RUNTIME_DEPENDENCY_OF" and r["relatedSpdxElement"] == subject:
            found.append(by_id[r["spdxElementId"]])
    return found


def check_artifact(release, artifact):
    name = str(artifact.relative_to(release))
    sbom = artifact.with_name(artifact.name + ".spdx.json")
    if not expect(sbom.is_file(), f"{name}: no {sbom.name}"):
        return
    doc = json.loads(sbom.read_text(encoding="utf-8"))
    check_shape(sbom.name, doc)
    described = [r["relatedSpdxElement"] for r in doc["relationships"]
                 if r["spdxElementId"] == "SPDXRef-DOCUMENT" and r["relationshipType"] == "DESCRIBES"]
    packages = {p["SPDXID"]: p for p in doc["packages"]}
    if not expect(len(described) == 1, f"{sbom.name}: describes {described}"):
        return
    top = packages[described[0]]
    expect(top.get("checksums") == [{"algorithm": "SHA256", "checksumValue": sha256(artifact)}],
           f"{sbom.name}: the artifact's hash")
    expect(top.get("packageFileName") == artifact.name, f"{sbom.name}: packageFileName")
    expect(sha256(artifact) in doc["documentNamespace"], f"{sbom.name}: namespace without the hash")
    expect(top.get("licenseDeclared") == "Apache-2.0", f"{sbom.name}: licence")

    program = top["SPDXID"]
    if artifact.suffix in (".deb", ".rpm", ".msi"):
        contained = related(doc, program, "CONTAINS")
        if not expect(len(contained) == 1, f"{sbom.name}: contains {contained}"):
            return
        program = contained[0]["SPDXID"]
    linked = {p["name"]: p.get("versionInfo", "") for p in related(doc, program, "STATIC_LINK")}
    loaded = {p["name"] for p in related(doc, program, "RUNTIME_DEPENDENCY_OF")}
    for component in ("GCC C++ runtime (libstdc++, libgcc)", "nlohmann-json"):
        expect(re.fullmatch(r"\d+\.\d+\.\d+", linked.get(component, "")),
               f"{sbom.name}: {component} linked, with its version: {linked}")
    expect("Belgian eID PKCS#11 middleware" in loaded, f"{sbom.name}: the middleware: {loaded}")
    windows = artifact.suffix in (".exe", ".msi")
    if windows:
        openssl = linked.get("OpenSSL libcrypto", "")
        exe = release / "vornalt-bridge.exe"
        built_in = re.findall(rb"OpenSSL (\d+\.\d+\.\d+) ", exe.read_bytes())
        expect(openssl and set(built_in) == {openssl.encode()},
               f"{sbom.name}: OpenSSL {openssl!r}, the program has {set(built_in)}")
        print(f"{name}: OpenSSL {openssl} linked in")
        if artifact.suffix == ".msi":
            expect(packages[program].get("checksums", [{}])[0].get("checksumValue") == sha256(exe),
                   f"{sbom.name}: the program it holds is not vornalt-bridge.exe")
    else:
        expect("OpenSSL libcrypto" in loaded and "OpenSSL libcrypto" not in linked,
               f"{sbom.name}: libcrypto loaded at run time: {loaded}")


def main(argv):
    release = Path(argv[1])
    sums = {line.split(None, 1)[1].strip()
            for line in (release / "SHA256SUMS").read_text().splitlines()}
    artifacts = sorted(p for p in release.rglob("*") if p.is_file() and p.name != "SHA256SUMS"
                       and not p.name.endswith((".spdx.json", ".debug")))
    expect(artifacts, "no artifacts")
    for artifact in artifacts:
        check_artifact(release, artifact)
    for sbom in sorted(release.rglob("*.spdx.json")):
        expect(str(sbom.relative_to(release)) in sums, f"{sbom.name} is not in SHA256SUMS")
    for failure in failures:
        print(f"FAIL: {failure}", file=sys.stderr)
    if failures:
        return 1
    print(f"bills of materials: {len(artifacts)} artifacts, each described")
    return 0


if __name__ == "__main__":
    sys.exit(main(sys.argv))
