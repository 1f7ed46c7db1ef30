#!/usr/bin/env bash
# Makes a running server read its SSML folder again, so that a service
# file added or changed there is used without a restart: catalogKeeper
# (port 7108, this machine only) takes the command RELOAD_XML.
set -euo pipefail
exec 3<>/dev/tcp/127.0.0.1/7108
printf 'CMD=RELOAD_XML' >&3
reply=$(cat <&3)
echo "$reply"
[ "$reply" = "RESULT=SUCCESS" ]
