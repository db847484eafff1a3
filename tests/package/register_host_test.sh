#!/bin/sh
# The registration tool on its own: where each browser's manifest goes, what is
# in it, what is refused, which browsers count as installed, and that --uninstall
# removes only its own files and the folders they leave empty.
# usage: register_host_test.sh REGISTER_HOST BRIDGE_BINARY SCRATCH_DIR   (env: PYTHON)
set -eu
tool=$1
bridge=$2
scratch=$3
here=$(cd "$(dirname "$0")" && pwd)
chrome_id=jjcniljfajlnhghccanhdajdplnccaad
firefox_id="{4a1d3c2b-0e9f-4b8a-9c7d-6e5f4a3b2c1d}"
manifest=com.vornalt.bridge.json
failures=0
passed=0

check() { # LABEL COMMAND...
  label=$1
  shift
  if "$@"; then
    passed=$((passed + 1))
  else
    echo "FAIL: $label" >&2
    failures=$((failures + 1))
  fi
}

rm -rf "$scratch"
mkdir -p "$scratch"
# The browsers' programs are looked for under a root of the test's own, which has
# none unless a case puts one there: this machine's browsers play no part.
no_browsers=$scratch/no-browsers
mkdir -p "$no_browsers"
export VORNALT_SYSTEM_ROOT="$no_browsers"

# Refused arguments: exit status 2, the reason on stderr, nothing written.
plain_file=$scratch/not-executable
touch "$plain_file"
while IFS='|' read -r name expected_error args; do
  [ -n "$name" ] || continue
  home=$scratch/refused-home
  rm -rf "$home"
  # shellcheck disable=SC2086 # the table's arguments are words
  set -- $args
  status=0
  HOME=$home XDG_CONFIG_HOME='' "$tool" "$@" 2>"$scratch/stderr" >/dev/null || status=$?
  check "$name: exit status $status" [ "$status" -eq 2 ]
  check "$name: message" grep -qF -- "$expected_error" "$scratch/stderr"
  check "$name: nothing written" [ ! -e "$home" ]
done <<EOF_TABLE
31 letters|not a Chromium extension id|--binary $bridge --extension-id jjcniljfajlnhghccanhdajdplnccaa
letter past p|not a Chromium extension id|--binary $bridge --extension-id jjcniljfajlnhghccanhdajdplnccaaq
upper case|not a Chromium extension id|--binary $bridge --extension-id JJCNILJFAJLNHGHCCANHDAJDPLNCCAAD
firefox id without @|not a Firefox add-on id|--binary $bridge --firefox-id bridge.vornalt.app
firefox uuid too short|not a Firefox add-on id|--binary $bridge --firefox-id {4a1d3c2b-0e9f-4b8a}
firefox id with no name before @|not a Firefox add-on id|--binary $bridge --firefox-id @x
firefox asked for without its id|needs at least one --firefox-id|--binary $bridge --extension-id $chrome_id --browser chromium --browser firefox
relative binary|must be an absolute path|--binary vornalt-bridge --extension-id $chrome_id
missing binary|no such file|--binary $scratch/absent --extension-id $chrome_id
binary not executable|not executable|--binary $plain_file --extension-id $chrome_id
no ids|nothing to do|--binary $bridge
unknown browser|unknown browser|--binary $bridge --extension-id $chrome_id --browser opera
both kinds in one directory|one kind of manifest|--binary $bridge --extension-id $chrome_id --firefox-id $firefox_id --target-dir $scratch/refused-home/t
windows manifest from a POSIX path|absolute Windows path|--binary $bridge --extension-id $chrome_id --windows-manifest $scratch/refused-home/w.json
EOF_TABLE

manifest_is() { # FILE BINARY KIND IDS...
  "$PYTHON" "$here/check_manifest.py" "$@"
}

# Per user: Chromium-family directories follow XDG_CONFIG_HOME, Firefox's does not.
home=$scratch/home
config=$scratch/xdg
HOME=$home XDG_CONFIG_HOME=$config "$tool" --binary "$bridge" --all-browsers \
  --extension-id "$chrome_id" --extension-id abcdefghijklmnopabcdefghijklmnop --firefox-id "$firefox_id" >/dev/null
for dir in "$config/chromium/NativeMessagingHosts" "$config/google-chrome/NativeMessagingHosts" \
  "$config/microsoft-edge/NativeMessagingHosts" "$config/BraveSoftware/Brave-Browser/NativeMessagingHosts"; do
  check "user manifest in $dir" manifest_is "$dir/$manifest" "$bridge" chromium "$chrome_id" abcdefghijklmnopabcdefghijklmnop
done
check "firefox user manifest" manifest_is "$home/.mozilla/native-messaging-hosts/$manifest" "$bridge" firefox "$firefox_id"
check "manifest readable by all" [ "$(stat -c %a "$home/.mozilla/native-messaging-hosts/$manifest")" = 644 ]

# --uninstall removes our manifests and leaves other hosts' files alone.
other=$config/chromium/NativeMessagingHosts/org.example.other.json
echo '{}' >"$other"
HOME=$home XDG_CONFIG_HOME=$config "$tool" --uninstall >/dev/null
check "uninstall removes every manifest" [ -z "$(find "$home" "$config" -name "$manifest")" ]
check "uninstall keeps other hosts" [ -f "$other" ]

# Registering created every browser's folder here; --uninstall removed those it left
# empty, and kept the one with another host's manifest and the config folder.
for dir in "$config/google-chrome" "$config/microsoft-edge" "$config/BraveSoftware" "$home/.mozilla"; do
  check "uninstall removes the emptied $dir" [ ! -e "$dir" ]
done
check "uninstall keeps the config folder" [ -d "$config" ]

# Without --browser, only the installed browsers: by their program (Firefox's here)
# or by the files a browser's first run writes into the profile (Chrome's here).
root=$scratch/browsers-root
mkdir -p "$root/usr/lib/firefox-esr"
printf '#!/bin/sh\n' >"$root/usr/lib/firefox-esr/firefox-esr"
chmod 0755 "$root/usr/lib/firefox-esr/firefox-esr"
home=$scratch/home-installed
mkdir -p "$home/.config/google-chrome" "$home/.config/microsoft-edge"
echo '{}' >"$home/.config/google-chrome/Local State"
VORNALT_SYSTEM_ROOT=$root HOME=$home XDG_CONFIG_HOME='' "$tool" --binary "$bridge" \
  --extension-id "$chrome_id" --firefox-id "$firefox_id" >"$scratch/out"
check "installed browsers only" [ "$(cd "$home" && find . -name "$manifest" | sort)" = "./.config/google-chrome/NativeMessagingHosts/$manifest
./.mozilla/native-messaging-hosts/$manifest" ]
check "says what it skipped" grep -qx "skipped chromium: not installed (--all-browsers registers it anyway)" "$scratch/out"
check "an empty folder is no browser" grep -qx "skipped edge: not installed (--all-browsers registers it anyway)" "$scratch/out"
check "no folder for a browser not installed" [ ! -e "$home/.config/chromium" ]
# Its uninstall keeps the browser's own folder and what the browser wrote.
HOME=$home XDG_CONFIG_HOME='' "$tool" --uninstall >/dev/null
check "uninstall keeps a used browser's folder" [ -f "$home/.config/google-chrome/Local State" ]
check "uninstall removes the manifest folder" [ ! -e "$home/.config/google-chrome/NativeMessagingHosts" ]
check "uninstall keeps an empty folder it did not make emptier" [ -d "$home/.config/microsoft-edge" ]

# Firefox keeps newer profiles in the config folder (XDG_CONFIG_HOME's or ~/.config),
# yet reads a user's manifests from ~/.mozilla/native-messaging-hosts alone.
for config_home in '' "$scratch/xdg-firefox"; do
  home=$scratch/home-firefox-xdg
  rm -rf "$home" "$scratch/xdg-firefox"
  mkdir -p "${config_home:-$home/.config}/mozilla/firefox"
  touch "${config_home:-$home/.config}/mozilla/firefox/profiles.ini"
  HOME=$home XDG_CONFIG_HOME=$config_home "$tool" --binary "$bridge" --firefox-id "$firefox_id" >/dev/null
  check "firefox with profiles under '${config_home:-~/.config}'" \
    manifest_is "$home/.mozilla/native-messaging-hosts/$manifest" "$bridge" firefox "$firefox_id"
done

# No browser the ids apply to is installed: refused, nothing written.
home=$scratch/home-none
status=0
HOME=$home XDG_CONFIG_HOME='' "$tool" --binary "$bridge" --extension-id "$chrome_id" \
  2>"$scratch/stderr" >/dev/null || status=$?
check "none installed: exit status $status" [ "$status" -eq 2 ]
check "none installed: message" grep -qF "none of the browsers the ids apply to (chromium chrome edge brave) is installed" "$scratch/stderr"
check "none installed: nothing written" [ ! -e "$home" ]

# --browser limits the browsers; the default HOME/.config is used without XDG_CONFIG_HOME.
home=$scratch/home-chrome
HOME=$home XDG_CONFIG_HOME='' "$tool" --binary "$bridge" --extension-id "$chrome_id" --browser chrome >/dev/null
check "only chrome" [ "$(find "$home" -type f)" = "$home/.config/google-chrome/NativeMessagingHosts/$manifest" ]

# System-wide, staged under --destdir, with the binary staged there too.
root=$scratch/root
mkdir -p "$root/usr/bin"
cp "$bridge" "$root/usr/bin/vornalt-bridge"
"$tool" --system --destdir "$root" --binary /usr/bin/vornalt-bridge \
  --extension-id "$chrome_id" --firefox-id bridge@vornalt.app >/dev/null
for dir in /etc/chromium/native-messaging-hosts /etc/opt/chrome/native-messaging-hosts \
  /etc/opt/edge/native-messaging-hosts /etc/opt/brave.com/brave/native-messaging-hosts; do
  check "system manifest in $dir" manifest_is "$root$dir/$manifest" /usr/bin/vornalt-bridge chromium "$chrome_id"
done
check "firefox system manifest" manifest_is "$root/usr/lib/mozilla/native-messaging-hosts/$manifest" \
  /usr/bin/vornalt-bridge firefox bridge@vornalt.app
# Its uninstall removes the browsers' folders it emptied, never /etc/opt or /usr/lib.
"$tool" --system --destdir "$root" --uninstall >/dev/null
check "staged uninstall removes every manifest" [ -z "$(find "$root" -name "$manifest")" ]
for dir in /etc/chromium /etc/opt/chrome /etc/opt/edge /etc/opt/brave.com /usr/lib/mozilla; do
  check "staged uninstall removes the emptied $dir" [ ! -e "$root$dir" ]
done
check "staged uninstall keeps /etc/opt" [ -d "$root/etc/opt" ]
check "staged uninstall keeps /usr/lib" [ -d "$root/usr/lib" ]

# Quotes and backslashes in the path survive the JSON encoding.
# --system makes every user's browser run the binary: one that anyone but root could
# replace is refused, naming the file or folder at fault, and nothing is written.
open_dir=$scratch/open
mkdir -p "$open_dir/locked"
cp "$bridge" "$open_dir/vornalt-bridge"
cp "$bridge" "$open_dir/locked/vornalt-bridge"
chmod 0777 "$open_dir" "$open_dir/vornalt-bridge"
chmod 0755 "$open_dir/locked"
refused_system() { # LABEL BINARY EXPECTED-PATH EXPECTED-REASON
  status=0
  "$tool" --system --target-dir "$scratch/system-hosts" --binary "$2" --extension-id "$chrome_id" \
    2>"$scratch/stderr" >/dev/null || status=$?
  check "$1: exit status $status" [ "$status" -eq 2 ]
  check "$1: message names $3" grep -qF -- "$3 is $4" "$scratch/stderr"
  check "$1: nothing written" [ ! -e "$scratch/system-hosts" ]
}
if [ "$(id -u)" = 0 ]; then
  refused_system "world-writable file" "$open_dir/vornalt-bridge" "$open_dir/vornalt-bridge" writable
  refused_system "world-writable folder above" "$open_dir/locked/vornalt-bridge" "$open_dir" writable
  chmod 0775 "$open_dir/locked/vornalt-bridge"
  refused_system "group-writable file" "$open_dir/locked/vornalt-bridge" "$open_dir/locked/vornalt-bridge" writable
  chmod 0755 "$open_dir/locked/vornalt-bridge"
  chown 65534 "$open_dir/locked/vornalt-bridge"
  refused_system "file owned by another user" "$open_dir/locked/vornalt-bridge" "$open_dir/locked/vornalt-bridge" "owned by uid 65534"
  # A link in a folder of root's is judged by the file it leads to as well.
  chown 0 "$open_dir/locked/vornalt-bridge"
  ln -s "$open_dir/vornalt-bridge" "$open_dir/locked/link"
  refused_system "link to a world-writable file" "$open_dir/locked/link" "$open_dir/vornalt-bridge" writable
else
  refused_system "file owned by this user" "$open_dir/vornalt-bridge" "$open_dir/vornalt-bridge" "owned by uid $(id -u)"
fi
# A program that only root can change, in folders only root can change, is accepted.
"$tool" --system --target-dir "$scratch/system-hosts" --binary /usr/bin/true --extension-id "$chrome_id" >/dev/null
check "system registration of root's program" manifest_is "$scratch/system-hosts/$manifest" /usr/bin/true chromium "$chrome_id"

odd=$scratch/'odd "dir" \ x'/vornalt-bridge
mkdir -p "$(dirname "$odd")"
cp "$bridge" "$odd"
"$tool" --binary "$odd" --extension-id "$chrome_id" --target-dir "$scratch/odd-hosts" >/dev/null
check "path with quote and backslash" manifest_is "$scratch/odd-hosts/$manifest" "$odd" chromium "$chrome_id"

# The manifest for Windows names a Windows path; the file need not exist here.
windows_path='C:\Program Files\Vornalt\vornalt-bridge.exe'
"$tool" --binary "$windows_path" --firefox-id "$firefox_id" --windows-manifest "$scratch/windows.json" >/dev/null
check "windows manifest" manifest_is "$scratch/windows.json" "$windows_path" firefox "$firefox_id"

# A refused Windows manifest leaves the one already there as it was.
cp "$scratch/windows.json" "$scratch/windows-before.json"
status=0
"$tool" --binary "$windows_path" --windows-manifest "$scratch/windows.json" 2>"$scratch/stderr" >/dev/null || status=$?
check "windows manifest without an id: exit status $status" [ "$status" -eq 2 ]
check "windows manifest without an id: message" grep -qF "needs at least one --extension-id" "$scratch/stderr"
check "windows manifest without an id: old file kept" cmp -s "$scratch/windows.json" "$scratch/windows-before.json"

# Every manifest goes through a temporary file that is renamed into place: none is left.
check "no temporary files left" [ -z "$(find "$scratch" -name "*.json.*")" ]

echo "register-host: $passed passed, $failures failed"
[ "$failures" -eq 0 ]
