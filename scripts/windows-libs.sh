#!/usr/bin/env bash
# Builds the C libraries the Windows cross build needs and Debian does not carry for MinGW-w64 (brotli, libpng),
# from Debian's own source packages, into a prefix the windows preset searches. zlib comes as Debian's
# libz-mingw-w64-dev. A prefix that is complete is kept, so later runs cost nothing.
# Usage: scripts/windows-libs.sh [jobs]; the prefix is build/windows-libs, which the windows preset names.
set -euo pipefail
cd "$(dirname "$0")/.."
top=$PWD
prefix=$top/build/windows-libs
jobs=${1:-$(nproc)}
libs=(brotli libpng1.6)
stamp="$prefix/.complete"
[ -e "$stamp" ] && exit 0

# Source entries for the system's own Debian archive, main suites only: the security archive serves no sources.
sources=/etc/apt/sources.list.d/zelbarion-deb-src.sources
if [ ! -e "$sources" ]; then
  python3 - /etc/apt/sources.list.d/debian.sources "$sources" <<'EOF'
import sys
stanzas, out = open(sys.argv[1]).read().split("\n\n"), []
for stanza in stanzas:
    fields = {}
    for line in stanza.splitlines():
        if line.strip() and not line.startswith("#") and ":" in line:
            key, value = line.split(":", 1)
            fields[key.strip()] = value.strip()
    if "deb" not in fields.get("Types", "").split():
        continue
    suites = [s for s in fields.get("Suites", "").split() if not s.endswith("-security")]
    if not suites or "security" in fields.get("URIs", ""):
        continue
    entry = ["Types: deb-src", "URIs: " + fields["URIs"], "Suites: " + " ".join(suites), "Components: main"]
    if "Signed-By" in fields:
        entry.append("Signed-By: " + fields["Signed-By"])
    out.append("\n".join(entry))
if not out:
    sys.exit("no Debian archive found in " + sys.argv[1])
open(sys.argv[2], "w").write("\n\n".join(out) + "\n")
EOF
  apt-get update -qq
fi

work="$top/build/windows-libs-src"
rm -rf "$work" "$prefix"
mkdir -p "$work" "$prefix"
(cd "$work" && apt-get source -qq "${libs[@]}" >/dev/null 2>&1 || apt-get source "${libs[@]}")

toolchain="$top/cmake/mingw-w64-x86_64.cmake"
common=(-G Ninja -DCMAKE_TOOLCHAIN_FILE="$toolchain" -DCMAKE_BUILD_TYPE=Release -DCMAKE_INSTALL_PREFIX="$prefix"
        -DCMAKE_PREFIX_PATH="$prefix" -DBUILD_SHARED_LIBS=OFF -Wno-dev)
build() {  # source folder, extra CMake options
  local src=$1
  shift
  cmake -S "$src" -B "$work/build-$(basename "$src")" "${common[@]}" "$@" >/dev/null
  cmake --build "$work/build-$(basename "$src")" -j "$jobs" >/dev/null
  cmake --install "$work/build-$(basename "$src")" >/dev/null
}
build "$(ls -d "$work"/brotli-*/)" -DBROTLI_DISABLE_TESTS=ON
build "$(ls -d "$work"/libpng1.6-*/)" -DPNG_SHARED=OFF -DPNG_TESTS=OFF -DPNG_EXECUTABLES=OFF -DPNG_TOOLS=OFF \
  -DZLIB_ROOT=/usr/x86_64-w64-mingw32
rm -rf "$work"
touch "$stamp"
