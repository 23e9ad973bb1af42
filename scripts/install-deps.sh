#!/usr/bin/env bash
# Installs the Debian 12 packages the build, the demo and the tests need. Safe to run again.
set -euo pipefail
packages=(
  # toolchain and build
  build-essential cmake ninja-build pkg-config git
  # libraries
  qt6-base-dev qt6-webengine-dev libqt6webenginecore6-bin nlohmann-json3-dev libbrotli-dev libpng-dev
  libicu-dev libutfcpp-dev libgtest-dev libgmock-dev libbenchmark-dev
  # tests and demo under a virtual display, the tray peer, screenshots, fonts
  xvfb xauth dbus dbus-daemon dbus-user-session libglib2.0-bin python3 python3-gi python3-dbus python3-websocket
  x11-utils xdotool imagemagick fonts-noto-cjk at-spi2-core
  # a window manager that maximizes and minimizes, and a tray of the X11 protocol
  openbox trayer
  # fault injection: a kill at a chosen system call
  strace
  sed
  # fuzz targets: clang with libFuzzer and the sanitizer runtimes
  clang libclang-rt-14-dev
  # the Debian package: dependencies from the binaries (file, dpkg-shlibdeps), the hardening flags
  # (dpkg-buildflags), its checks (hardening-check of devscripts on the installed shell)
  file dpkg-dev lintian desktop-file-utils appstream devscripts
  # Windows cross build and its tests under Wine (zlib for MinGW-w64 under the libpng built from its sources); the
  # executable's resources read back from the built file
  g++-mingw-w64-x86-64-posix libz-mingw-w64-dev googletest wine wine64 python3-pefile
)
# Node.js runs the reference URL parser of the differential test; a machine may already have its own build.
command -v node >/dev/null && command -v npm >/dev/null || packages+=(nodejs npm)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if ((${#missing[@]})); then
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  apt-get install -y -qq --no-install-recommends "${missing[@]}"
fi
