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
# The installers: the MSI (wixl; msitools to read it back; faketime to date it;
# osslsigncode to sign it) and the RPM (rpm brings rpmbuild); lintian and rpmlint
# check the .deb and the .rpm.
installer_packages=(wixl msitools faketime osslsigncode rpm lintian rpmlint)
# The arm64 build and its tests: Debian's cross compiler, the arm64 OpenSSL from
# Debian's multiarch, qemu to run the program, and the arm64 C++ runtime that the
# tests' arm64 SoftHSM2 needs (that library itself is not multi-arch: the test
# fetches and unpacks it).
arm64_packages=(g++-aarch64-linux-gnu qemu-user-static libssl-dev:arm64 libstdc++6:arm64)
# The release test: diffoscope to show where two builds differ, Debian's
# hardening-check (in devscripts); faketime and osslsigncode come with the installers.
release_packages=(diffoscope-minimal devscripts)
test_packages=("${run_packages[@]}" libgtest-dev googletest python3 softhsm2 opensc openssl
               clang-16 libc++-16-dev libc++abi-16-dev libclang-rt-16-dev clang-tidy-16 chromium
               firefox-esr nodejs "${windows_packages[@]}" "${pcsc_packages[@]}"
               "${installer_packages[@]}" "${release_packages[@]}" "${arm64_packages[@]}")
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
