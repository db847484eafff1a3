#!/usr/bin/env bash
# Builds the Windows installer vornalt-bridge-<version>-x64.msi with wixl from
# packaging/windows/vornalt-bridge.wxs: the program, a manifest per browser kind
# for the extension ids given, and the registry keys of every browser that reads
# one (data/windows-native-messaging-keys.tsv). Run with --help for the options.
#
# The same inputs give the same bytes: every date is SOURCE_DATE_EPOCH (default:
# the last commit's time), and every code is derived rather than drawn at random:
# the ProductCode from the version, the package code from the package's contents.
set -euo pipefail
root=$(cd "$(dirname "$0")/.." && pwd)

# Fixed for the life of the product, one per kind of installer: Windows Installer
# finds the installed version to replace by it.
MACHINE_UPGRADE_CODE=96B951A2-9E73-43B1-B08F-3A4C19F3842C
USER_UPGRADE_CODE=8F9D1B60-D67D-426B-AEC7-F95077968CEA
# The program as register-host writes it into a manifest; the path is then made
# relative (see below).
PROGRAM_PATH='C:\Program Files\Vornalt\vornalt-bridge.exe'

usage() {
  cat <<'EOF'
usage: build-msi.sh [--extension-id ID]... [--firefox-id ID]... [options]

Builds the installer for 64-bit Windows, for every user of the computer (the
default) or for one user. At least one id is needed: an installer without one
would register the bridge with no browser.

  --extension-id ID    id of the extension in Chrome, Chromium and Edge (and
                       Brave, Vivaldi, Opera); 32 letters a-p; may be repeated
  --firefox-id ID      id of the Firefox add-on (name@domain or {uuid});
                       may be repeated
  --exe PATH           the vornalt-bridge.exe to package (default: build it
                       with scripts/build-windows.sh into build-win)
  --output FILE        the installer to write (default:
                       build-win/vornalt-bridge-<version>-x64.msi)
  --version X.Y.Z      the product version (default: the project's)
  --per-user           install for the user who runs it, without administrator
                       rights: %LOCALAPPDATA%\Vornalt and HKEY_CURRENT_USER
                       (default output: ...-x64-per-user.msi)
  --sign-cert FILE     sign the program and the installer with this
  --sign-key FILE      certificate and private key (PEM or DER), with
                       osslsigncode; both or neither
  --sign-pass FILE     file holding the private key's password
  -h, --help           this text
EOF
}

die() {
  printf 'build-msi: %s\n' "$1" >&2
  exit 2
}

need_value() {
  [[ $2 -ge 2 ]] || die "$1 needs a value"
}

chrome_args=()
firefox_args=()
exe=""
output=""
version=""
scope=perMachine
sign_cert=""
sign_key=""
sign_pass=""
while [[ $# -gt 0 ]]; do
  case "$1" in
    --extension-id) need_value "$1" $#; chrome_args+=(--extension-id "$2"); shift 2 ;;
    --firefox-id) need_value "$1" $#; firefox_args+=(--firefox-id "$2"); shift 2 ;;
    --exe) need_value "$1" $#; exe=$2; shift 2 ;;
    --output) need_value "$1" $#; output=$2; shift 2 ;;
    --version) need_value "$1" $#; version=$2; shift 2 ;;
    --per-user) scope=perUser; shift ;;
    --sign-cert) need_value "$1" $#; sign_cert=$2; shift 2 ;;
    --sign-key) need_value "$1" $#; sign_key=$2; shift 2 ;;
    --sign-pass) need_value "$1" $#; sign_pass=$2; shift 2 ;;
    -h|--help) usage; exit 0 ;;
    *) die "unknown argument '$1' (see --help)" ;;
  esac
done

((${#chrome_args[@]} + ${#firefox_args[@]})) ||
  die "no extension id: give --extension-id and/or --firefox-id, or the installer would register the bridge with no browser"
if [[ -z "$version" ]]; then
  version=$(sed -n 's/^project(vornalt-bridge VERSION \([0-9.]*\).*/\1/p' "$root/CMakeLists.txt")
fi
[[ "$version" =~ ^[0-9]{1,3}\.[0-9]{1,3}\.[0-9]{1,5}$ ]] ||
  die "the version must be X.Y.Z with numbers Windows Installer accepts: $version"
if [[ -n "$sign_cert$sign_key" ]]; then
  [[ -n "$sign_cert" && -n "$sign_key" ]] || die "signing needs both --sign-cert and --sign-key"
  [[ -f "$sign_cert" ]] || die "no such file: $sign_cert"
  [[ -f "$sign_key" ]] || die "no such file: $sign_key"
  command -v osslsigncode >/dev/null || die "signing needs osslsigncode (scripts/install-deps.sh test)"
fi
for tool in wixl msiinfo faketime python3; do
  command -v "$tool" >/dev/null || die "$tool is missing (scripts/install-deps.sh test installs it)"
done

export SOURCE_DATE_EPOCH=${SOURCE_DATE_EPOCH:-$(git -C "$root" log -1 --format=%ct 2>/dev/null || date +%s)}
export TZ=UTC

work=$(mktemp -d)
trap 'rm -rf "$work"; [[ -z "$output" ]] || rm -f "$output.tmp"' EXIT
stage=$work/stage
mkdir -p "$stage"

# register-host writes the manifests and refuses malformed ids with its own
# message, before anything is built.
kinds=()
if ((${#chrome_args[@]})); then
  "$root/scripts/register-host" --binary "$PROGRAM_PATH" "${chrome_args[@]}" \
    --windows-manifest "$stage/com.vornalt.bridge.chromium.json" >/dev/null
  kinds+=(chromium)
fi
if ((${#firefox_args[@]})); then
  "$root/scripts/register-host" --binary "$PROGRAM_PATH" "${firefox_args[@]}" \
    --windows-manifest "$stage/com.vornalt.bridge.firefox.json" >/dev/null
  kinds+=(firefox)
fi
# The installed folder is known only when installing: it differs from one user
# to the next, and Program Files may be on any drive. On Windows, Chrome, Edge
# and Firefox take a path relative to the manifest's folder, where the program
# lies.
python3 - "$stage"/*.json <<'EOF_PY'
import json
import sys

for name in sys.argv[1:]:
    with open(name, encoding="utf-8") as f:
        manifest = json.load(f)
    manifest["path"] = "vornalt-bridge.exe"
    with open(name, "w", encoding="utf-8") as f:
        f.write(json.dumps(manifest, indent=2) + "\n")
EOF_PY
if [[ $scope == perUser ]]; then
  upgrade_code=$USER_UPGRADE_CODE base_folder=LocalAppDataFolder root_key=HKCU
  file_is_key_path=no product_name="Vornalt eID card bridge (per user)"
else
  upgrade_code=$MACHINE_UPGRADE_CODE base_folder=ProgramFiles64Folder root_key=HKLM
  file_is_key_path=yes product_name="Vornalt eID card bridge"
fi

if [[ -z "$exe" ]]; then
  "$root/scripts/build-windows.sh" "$root/build-win" >&2
  exe=$root/build-win/vornalt-bridge.exe
fi
[[ -f "$exe" ]] || die "no such file: $exe"
if [[ $scope == perUser ]]; then
  output=${output:-$root/build-win/vornalt-bridge-$version-x64-per-user.msi}
else
  output=${output:-$root/build-win/vornalt-bridge-$version-x64.msi}
fi
# Signed at SOURCE_DATE_EPOCH (-st, the spelling of osslsigncode 2.1 and later).
sign() { # IN OUT
  local pass_args=()
  [[ -z "$sign_pass" ]] || pass_args=(-readpass "$sign_pass")
  osslsigncode sign -certs "$sign_cert" -key "$sign_key" "${pass_args[@]}" -h sha256 \
    -n "Vornalt eID card bridge" -i https://vornalt.app -st "$SOURCE_DATE_EPOCH" \
    -in "$1" -out "$2" >/dev/null
}
if [[ -n "$sign_cert" ]]; then
  sign "$exe" "$stage/vornalt-bridge.exe"
else
  cp "$exe" "$stage/vornalt-bridge.exe"
fi
# The cabinet inside the installer keeps each file's modification time.
touch -d "@$SOURCE_DATE_EPOCH" "$stage"/*

# The registry keys of the browsers, one component each, for the kinds built.
python3 - "$root/data/windows-native-messaging-keys.tsv" "$work" "$root_key" "${kinds[@]}" <<'EOF'
import sys
from xml.sax.saxutils import quoteattr

table, work, root, *kinds = sys.argv[1:]
components, refs = [], []
with open(table, encoding="utf-8") as rows:
    for row in rows:
        if not row.strip() or row.startswith("#"):
            continue
        browser, kind, key = row.rstrip("\n").split("\t")
        if kind not in kinds:
            continue
        value = f"[InstallFolder]com.vornalt.bridge.{kind}.json"
        components.append(
            f'<Component Id="Key_{browser}" Guid="*" Win64="yes">'
            f'<RegistryValue Root="{root}" Key={quoteattr(key)} Type="string"'
            f' Value={quoteattr(value)} KeyPath="yes"/></Component>')
        refs.append(f'<ComponentRef Id="Key_{browser}"/>')
for name, lines in (("keys.wxi", components), ("keyrefs.wxi", refs)):
    with open(f"{work}/{name}", "w", encoding="utf-8") as out:
        out.write('<?xml version="1.0" encoding="utf-8"?>\n<Include>\n')
        out.writelines(f"{line}\n" for line in lines)
        out.write("</Include>\n")
EOF

# Codes derived by name (UUID version 5) in the upgrade code's namespace: one
# ProductCode per version, and a package code that changes with any byte packaged.
codes=$(python3 - "$upgrade_code" "$scope" "$version" "$root/packaging/windows/vornalt-bridge.wxs" \
  "$work/keys.wxi" "$work/keyrefs.wxi" "$stage"/* <<'EOF'
import hashlib
import sys
import uuid

upgrade, scope, version, *files = sys.argv[1:]
namespace = uuid.UUID(upgrade)
digest = hashlib.sha256(version.encode())
for name in files:
    with open(name, "rb") as f:
        digest.update(hashlib.sha256(f.read()).digest())
product = uuid.uuid5(namespace, f"vornalt-bridge {version} x64 {scope}")
package = uuid.uuid5(namespace, f"package {digest.hexdigest()}")
print(str(product).upper(), str(package).upper())
EOF
)
read -r product_code package_code <<<"$codes"

with_chromium=no with_firefox=no
[[ " ${kinds[*]} " == *" chromium "* ]] && with_chromium=yes
[[ " ${kinds[*]} " == *" firefox "* ]] && with_firefox=yes

# wixl stamps the summary information with the current time: it runs with the
# clock stopped at SOURCE_DATE_EPOCH. It finds the files in the folder it runs in.
unsigned=$work/unsigned.msi
(cd "$stage" && faketime -f "$(date -u -d "@$SOURCE_DATE_EPOCH" '+%Y-%m-%d %H:%M:%S')" \
  wixl -a x64 -I "$work" -o "$unsigned" \
  -D "Version=$version" -D "ProductCode=$product_code" -D "UpgradeCode=$upgrade_code" \
  -D "Scope=$scope" -D "ProductName=$product_name" -D "BaseFolder=$base_folder" \
  -D "FileIsKeyPath=$file_is_key_path" \
  -D "ChromiumManifest=$with_chromium" -D "FirefoxManifest=$with_firefox" \
  "$root/packaging/windows/vornalt-bridge.wxs")

# wixl draws the package code at random; it is replaced in place by the derived one
# (both are 38 characters in the summary information).
drawn=$(msiinfo suminfo "$unsigned" | sed -n 's/^Revision number (UUID): \({[0-9A-F-]*}\)$/\1/p')
python3 - "$unsigned" "$drawn" "{$package_code}" <<'EOF'
import sys

path, drawn, derived = sys.argv[1], sys.argv[2].encode(), sys.argv[3].encode()
data = open(path, "rb").read()
if len(drawn) != 38 or data.count(drawn) != 1:
    sys.exit(f"build-msi: the package code {drawn!r} is not found once in {path}")
with open(path, "wb") as out:
    out.write(data.replace(drawn, derived))
EOF

mkdir -p "$(dirname "$output")"
rm -f "$output.tmp"
if [[ -n "$sign_cert" ]]; then
  sign "$unsigned" "$output.tmp"
else
  cp "$unsigned" "$output.tmp"
fi
mv -f "$output.tmp" "$output"
echo "$output"
