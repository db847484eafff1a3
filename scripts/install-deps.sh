#!/usr/bin/env bash
# Installs the Debian packages a task needs, only those missing.
# Usage: scripts/install-deps.sh run|test
set -euo pipefail
cd "$(dirname "$0")/.."

run_packages=(g++ cmake make pkg-config libssl-dev nlohmann-json3-dev libp11-kit-dev)
# The Windows build: the cross compiler, Wine to run it, dpkg-dev to unpack the
# OpenSSL source that its libcrypto is built from (gpg and gpgv to check an upstream
# tarball's signature), and the locales' sources, which the tests compile so that
# Wine reports a Dutch, French or German UI language.
windows_packages=(g++-mingw-w64-x86-64-posix wine wine64 dpkg-dev gpg gpgv locales)
# A real PC/SC stack for OpenSC: pcscd, the virtual reader and the card emulator.
pcsc_packages=(pcscd vsmartcard-vpcd vsmartcard-vpicc python3-virtualsmartcard
               python3-pycryptodome)
# The Belgian eID middleware, built from its source by the tests that drive it
# (scripts/build-beid-middleware.sh), with its GTK PIN dialogs (shown and answered on
# the dialog tests' X display, below); python3-cryptography for the virtual card's test PKI.
beid_packages=(autoconf automake libtool autoconf-archive autopoint pkg-config libassuan-dev
               libpcsclite-dev libgtk-3-dev libxml2-dev libproxy-dev libcurl4-openssl-dev
               python3-cryptography)
# The installers: the MSI (wixl; msitools to read it back; faketime to date it;
# osslsigncode to sign it) and the RPM (rpm brings rpmbuild); lintian and rpmlint
# check the .deb and the .rpm.
installer_packages=(wixl msitools faketime osslsigncode rpm lintian rpmlint)
# The arm64 build and its tests: Debian's cross compiler, the arm64 OpenSSL from
# Debian's multiarch, qemu to run the program, and the arm64 C++ runtime that the
# tests' arm64 SoftHSM2 needs (that library itself is not multi-arch: it is downloaded
# below, and the cross build unpacks it).
arm64_packages=(g++-aarch64-linux-gnu qemu-user-static libssl-dev:arm64 libstdc++6:arm64)
arm64_downloads=(libsofthsm2:arm64)
arm64_download_dir="${XDG_CACHE_HOME:-$HOME/.cache}/vornalt-bridge/arm64-packages"
# The release test: diffoscope to show where two builds differ, Debian's
# hardening-check (in devscripts); faketime and osslsigncode come with the installers.
release_packages=(diffoscope-minimal devscripts)
# The real confirmation dialog on a private X display: Xvfb, a light window manager,
# xdotool and wmctrl to answer it, ImageMagick's import to photograph it, zenity itself,
# and the locales' sources and localedef (locales) for its languages.
dialog_packages=(xvfb openbox xdotool wmctrl imagemagick zenity locales)
test_packages=("${run_packages[@]}" libgtest-dev googletest python3 softhsm2 opensc openssl
               clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev clang-tidy-16 chromium
               firefox-esr nodejs "${windows_packages[@]}" "${pcsc_packages[@]}"
               "${installer_packages[@]}" "${release_packages[@]}" "${arm64_packages[@]}"
               "${dialog_packages[@]}" "${beid_packages[@]}")
# A Node.js from elsewhere usually brings its own npm; Debian's npm would clash with it.
command -v npm >/dev/null || test_packages+=(npm)

case "${1:-}" in
  run) wanted=("${run_packages[@]}") ;;
  test) wanted=("${test_packages[@]}") ;;
  *) echo "usage: $0 run|test" >&2; exit 2 ;;
esac

# A package named without an architecture is this machine's (or architecture-free);
# the same name may also be installed for another architecture.
native=$(dpkg --print-architecture)
installed() { # PACKAGE[:ARCHITECTURE]
  local name=${1%%:*} architecture=${1#*:}
  [[ $architecture != "$1" ]] || architecture="($native|all)"
  dpkg-query -W -f='${Status} ${Architecture}\n' "$name" 2>/dev/null |
    grep -qxE "install ok installed $architecture"
}

missing=()
for package in "${wanted[@]}"; do
  installed "$package" || missing+=("$package")
done

if ((${#missing[@]})); then
  echo "installing: ${missing[*]}"
  sudo_cmd=()
  [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
  # Packages of another architecture come from Debian's multiarch, once dpkg takes
  # that architecture; the update below then fetches its package lists.
  for package in "${missing[@]}"; do
    architecture=${package#*:}
    [[ $architecture != "$package" ]] || continue
    if [[ $architecture != "$native" ]] &&
      ! dpkg --print-foreign-architectures | grep -qx "$architecture"; then
      echo "adding the architecture $architecture to dpkg"
      "${sudo_cmd[@]}" dpkg --add-architecture "$architecture"
    fi
  done
  "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
  DEBIAN_FRONTEND=noninteractive "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 \
    install -y -qq --no-install-recommends "${missing[@]}"
fi

# The arm64 packages that cannot be installed beside this machine's own, downloaded
# once into a cache that tests/arm64/cross_build.sh unpacks from: the tests themselves
# never reach for a package mirror.
if [[ ${1:-} == test ]]; then
  for package in "${arm64_downloads[@]}"; do
    name=${package%%:*}
    compgen -G "$arm64_download_dir/${name}_*_arm64.deb" >/dev/null && continue
    echo "downloading $package into $arm64_download_dir"
    partial=$(mktemp -d)
    if ! (cd "$partial" && apt-get download -qq "$package"); then
      # Package lists of a machine that had everything installed may predate arm64.
      sudo_cmd=()
      [[ $(id -u) -eq 0 ]] || sudo_cmd=(sudo)
      "${sudo_cmd[@]}" apt-get -o DPkg::Lock::Timeout=600 update -qq
      (cd "$partial" && apt-get download -qq "$package")
    fi
    mkdir -p "$arm64_download_dir"
    mv "$partial"/"${name}"_*_arm64.deb "$arm64_download_dir"/
    rm -rf "$partial"
  done
fi
