#!/usr/bin/env bash
# Builds the C example service as the README shows, against the libraries
# installed from a build tree (cmake --install to a temporary prefix, then
# pkg-config), runs it on one request, and links a small sealkit program
# the same way. Leaves nothing behind.
#
# usage: installed_build_test.sh BUILD_DIR
set -euo pipefail
build=$1
source=$(cd "$(dirname "$0")/../.." && pwd)
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

cmake --install "$build" --prefix "$work/prefix" >/dev/null
pc=$(dirname "$(find "$work/prefix" -name handlerkit.pc)")
libdir=$(cd "$pc/.." && pwd)
export PKG_CONFIG_PATH="$pc"
# Nothing of the source tree is seen: the headers come from the prefix.
for header in handlerkit/handlerkit.h seal/sealkit.h basekit/basekit.h; do
  [ -f "$work/prefix/include/quorvane/$header" ] || { echo "missing $header" >&2; exit 1; }
done

# The README's command, from the top of the tree.
cd "$source"
grep -qF 'cc -o echo_service examples/services/echo_service.c $(pkg-config --cflags --libs handlerkit)' \
  README.md || { echo "README shows another command" >&2; exit 1; }
cc -o "$work/echo_service" examples/services/echo_service.c $(pkg-config --cflags --libs handlerkit)

body='<?xml version="1.0" encoding="UTF-8"?><SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/"><SOAP-ENV:Body><m:echo xmlns:m="urn:quorvane:examples:echo"><text>from an installed tree</text></m:echo></SOAP-ENV:Body></SOAP-ENV:Envelope>'
answer=$(printf 'POST echo HTTP/1.1\r\nContent-Type: text/xml; charset=UTF-8\r\nContent-Length: %d\r\n\r\n%s' \
           "${#body}" "$body" | LD_LIBRARY_PATH="$libdir" "$work/echo_service")
case $answer in
  "HTTP/1.1 200 OK"*"<text>from an installed tree</text>"*) ;;
  *) echo "unexpected answer: $answer" >&2; exit 1 ;;
esac

# sealkit and basekit the same way: a key pair, a signed envelope, verified.
cat > "$work/sign.c" <<'C'
#include <stdio.h>
#include <string.h>

#include "basekit/basekit.h"
#include "seal/sealkit.h"

int main(int argc, char** argv) {
  static const char text[] =
      "<SOAP-ENV:Envelope xmlns:SOAP-ENV=\"http://schemas.xmlsoap.org/soap/envelope/\">"
      "<SOAP-ENV:Body><m:op xmlns:m=\"urn:x\">v</m:op></SOAP-ENV:Body></SOAP-ENV:Envelope>";
  QuorvaneByteArray bytes = NULL;
  QuorvaneEnvelope envelope = NULL;
  int rc;
  if (argc != 3) return 2;
  rc = QuorvaneInitialize(NULL);
  if (rc == 0) rc = QuorvaneSecGenerateRSAKeysToFile("seed", argv[1], argv[2]);
  if (rc == 0) rc = QuorvaneByteArrayCreateWithData(text, strlen(text), &bytes);
  if (rc == 0) rc = QuorvaneEnvelopeCreateCharEncoding("UTF-8", bytes, &envelope);
  if (rc == 0) rc = QuorvaneSecAddSignWithFile(envelope, QUORVANE_SEC_HASH_SHA1, argv[1], NULL);
  if (rc == 0) rc = QuorvaneSecVerifySignWithFile(envelope, argv[2]);
  QuorvaneEnvelopeRelease(envelope);
  QuorvaneByteArrayRelease(bytes);
  QuorvaneUltimate();
  printf("%08x\n", (unsigned)rc);
  return rc == 0 ? 0 : 1;
}
C
cc -o "$work/sign" "$work/sign.c" $(pkg-config --cflags --libs sealkit)
LD_LIBRARY_PATH="$libdir" "$work/sign" "$work/priv.pem" "$work/pub.pem"
echo "installed build: ok"
