#!/usr/bin/env bash
# Installs everything Quorvane needs to build, test and run, on Debian 12, as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake pkg-config git
  libxml2-dev libssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux iproute2 procps psmisc
  libxml2-utils xmlstarlet openssl coreutils libc-bin
  lighttpd curl python3 python3-zeep
  gsoap libgsoap-dev
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  apt-get install -y --no-install-recommends "${missing[@]}"
fi
