#!/usr/bin/env bash
# Builds every release artifact twice from the same source and compares them byte
# for byte. The second build differs in all that must not matter: its folders and
# their depth, the clock (a day and a half later, with faketime), the time zone,
# the umask, the user's name and home, and the host name where the system lets us
# change it. On a difference, diffoscope shows where it lies.
# usage: reproducible_test.sh SOURCE_DIR SCRATCH_DIR
# Leaves the first build's artifacts in SCRATCH_DIR/first/out for the other checks.
set -euo pipefail
src=$1
scratch=$2

fail() {
  echo "FAIL: $1" >&2
  exit 1
}

rm -rf "$scratch"
mkdir -p "$scratch"
scratch=$(cd "$scratch" && pwd)
# The copies below are no git checkouts: the commit's date is taken here (a source
# archive without git has it given, or gets a fixed one).
if [[ -z "${SOURCE_DATE_EPOCH:-}" ]]; then
  SOURCE_DATE_EPOCH=$(git -C "$src" log -1 --format=%ct 2>/dev/null || echo 1700000000)
fi
export SOURCE_DATE_EPOCH
# Both builds share the libcrypto cache whatever their home folder.
export XDG_CACHE_HOME=${XDG_CACHE_HOME:-$HOME/.cache}

# A copy of the source as a checkout has it (the tracked files and new ones not
# ignored), at a path of its own, with fresh modification times.
copy_source() { # DEST
  mkdir -p "$1"
  if git -C "$src" rev-parse --git-dir >/dev/null 2>&1; then
    (cd "$src" && git ls-files -z --cached --others --exclude-standard |
      xargs -0 sh -c 'for f; do [ -e "$f" ] && printf "%s\0" "$f"; done' sh |
      tar --null -T - -cf -) | tar -xf - -C "$1"
  else
    (cd "$src" && tar --exclude='./build*' --exclude=./node_modules -cf - .) | tar -xf - -C "$1"
  fi
}

# The packages register the program with these (test) extensions.
export VORNALT_CHROME_EXTENSION_IDS="jjcniljfajlnhghccanhdajdplnccaad;abcdefghijklmnopabcdefghijklmnop"
export VORNALT_FIREFOX_EXTENSION_IDS="bridge@vornalt.app"

build() { # NAME OUT_DIR [WRAPPER...]: the rest of the environment set by the caller
  local name=$1 out=$2
  shift 2
  mkdir -p "$scratch/$name-home"
  copy_source "$(dirname "$out")/source"
  if ! HOME="$scratch/$name-home" USER="$name-builder" LOGNAME="$name-builder" \
    VORNALT_RELEASE_WORK="$(dirname "$out")/work" \
    "$@" "$(dirname "$out")/source/scripts/build-release.sh" "$out" >"$scratch/$name.log" 2>&1; then
    tail -n 40 "$scratch/$name.log" >&2
    fail "the $name build"
  fi
}

first=$scratch/first/out
second=$scratch/second/in/a/deeper/place/out

(umask 022 && TZ=UTC build first "$first")

wrapper=()
if [[ $(id -u) == 0 ]] && unshare --uts true 2>/dev/null; then
  wrapper+=(unshare --uts sh -c 'hostname another-builder && exec "$@"' sh)
fi
if command -v faketime >/dev/null; then
  wrapper+=(env FAKETIME_DONT_FAKE_MONOTONIC=1 faketime -f +36h)
fi
(umask 077 && TZ=Pacific/Chatham build second "$second" "${wrapper[@]}")

# The artifacts and those in subfolders (the arm64 program's), by path.
first_files=$(cd "$first" && find . -type f -printf '%P\n' | sort)
second_files=$(cd "$second" && find . -type f -printf '%P\n' | sort)
[[ "$first_files" == "$second_files" ]] ||
  fail "the builds made different files: $(echo $first_files) / $(echo $second_files)"
[[ -s "$first/SHA256SUMS" ]] || fail "no SHA256SUMS"
(cd "$first" && sha256sum --quiet -c SHA256SUMS) || fail "SHA256SUMS does not match the artifacts"

different=()
for file in $first_files; do
  cmp -s "$first/$file" "$second/$file" || different+=("$file")
done
if ((${#different[@]})); then
  for file in "${different[@]}"; do
    [[ $file == SHA256SUMS ]] && continue
    echo "=== $file differs; diffoscope's first lines:" >&2
    timeout 300 diffoscope --no-progress --text - "$first/$file" "$second/$file" 2>&1 |
      head -n 60 >&2 || true
  done
  fail "not reproducible: ${different[*]}"
fi
echo "release artifacts: identical in both builds ($(echo $first_files))"
