#!/usr/bin/env bash
# Runs a command in a new network namespace whose only interface is "lo", up.
# Tests that bind the system's fixed ports use it so they never clash.
# A user other than root gets a user namespace of its own as well, in which
# it may bring "lo" up.
set -euo pipefail
flags=(--net)
if [ "$(id -u)" -ne 0 ]; then
  flags=(--user --map-root-user --net)
fi
exec unshare "${flags[@]}" -- bash -c 'ip link set lo up && exec "$@"' bash "$@"
