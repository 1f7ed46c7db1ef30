#!/usr/bin/env bash
# Installs everything Quorvane needs to build, test and run, on Debian 12, as root.
set -euo pipefail
export DEBIAN_FRONTEND=noninteractive
packages=(
  build-essential cmake pkg-config git
  libxml2-dev libssl-dev libcurl4-openssl-dev
  libgtest-dev libgmock-dev libbenchmark-dev
  util-linux iproute2 procps psmisc
  libxml2-utils xmlstarlet openssl coreutils libc-bin
  lighttpd curl python3 python3-zeep logrotate
  apache2 libsoap-lite-perl gsoap libgsoap-dev
  clang libclang-rt-14-dev clang-format
)
missing=()
for p in "${packages[@]}"; do
  dpkg-query -W -f='${Status}' "$p" 2>/dev/null | grep -q "install ok installed" || missing+=("$p")
done
if [ ${#missing[@]} -gt 0 ]; then
  apt-get update
  # The web servers are started by the tests and the start script, each on
  # its own port: keep the packages' maintainer scripts from starting a
  # system-wide instance (on port 80) where an init system would let them.
  policy=/usr/sbin/policy-rc.d
  own_policy=
  if [ ! -e "$policy" ]; then
    printf '#!/bin/sh\nexit 101\n' > "$policy"
    chmod 755 "$policy"
    own_policy=1
  fi
  status=0
  apt-get install -y --no-install-recommends "${missing[@]}" || status=$?
  [ -z "$own_policy" ] || rm -f "$policy"
  [ "$status" -eq 0 ] || exit "$status"
fi
