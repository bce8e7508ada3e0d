#!/usr/bin/env bash
# Installs, from Debian's packages and only where missing, what the Windows build and its tests
# under wine need: the mingw-w64 cross compilers (posix threads, for std::thread), wine with its
# 32-bit half from the i386 architecture, dpkg-dev to unpack OpenSSL's source package
# (scripts/build-openssl-windows.sh), perl to configure it, openssl to make test certificates,
# and wixl for the installer (msitools to look into it). Idempotent; quick when nothing is missing.
set -euo pipefail

packages=(
  cmake make libboost-dev libgtest-dev curl
  dpkg-dev perl openssl libssl-dev
  wixl msitools
  g++-mingw-w64-i686-posix g++-mingw-w64-x86-64-posix
  wine wine64 wine32:i386
)

if ! dpkg --print-foreign-architectures | grep -qx i386; then
  echo "setup-windows: adding the i386 architecture"
  dpkg --add-architecture i386
  added_arch=1
fi

missing=()
for p in "${packages[@]}"; do
  if ! dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed"; then
    missing+=("$p")
  fi
done

if ((${#missing[@]})) || [[ -n ${added_arch:-} ]]; then
  echo "setup-windows: installing ${missing[*]}"
  export DEBIAN_FRONTEND=noninteractive
  apt-get update -qq
  if ((${#missing[@]})); then
    apt-get install -y -qq --no-install-recommends "${missing[@]}"
  fi
fi
