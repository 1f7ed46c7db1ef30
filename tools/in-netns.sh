#!/usr/bin/env bash
# Runs a command in a new network namespace whose only interface is "lo", up.
# Tests that bind the system's fixed ports use it so they never clash.
set -euo pipefail
exec unshare --net -- bash -c 'ip link set lo up && exec "$@"' bash "$@"
