#!/usr/bin/env bash
# Verifies a signed answer with openssl and xmlstarlet alone: the Body,
# canonicalised (inclusive Canonical XML 1.0 without comments), must have
# the digest that the answer's DigestValue names, and the SignatureValue
# must be the server's RSA signature of it. Prints "Verified OK" and ends
# with 0 when one signature block of the answer verifies, else ends with 1.
#
# usage: verify-answer.sh ANSWER.xml PUBLIC-KEY.pem
#   (the key as the start script writes it, <etc root>keys/pubKey.pem, or in
#   the "BEGIN PUBLIC KEY" form of "openssl rsa -pubout")
set -euo pipefail
answer=$1 key=$2
work=$(mktemp -d)
trap 'rm -rf "$work"' EXIT

# The Body subtree with its namespaces, as the signature covers it.
cat > "$work/body.xpath" <<'EOF'
<XPath xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">(//. | //@* | //namespace::*)[ancestor-or-self::SOAP-ENV:Body]</XPath>
EOF
xmlstarlet c14n --without-comments "$answer" "$work/body.xpath" > "$work/body.c14n"

# openssl dgst -verify reads the "BEGIN PUBLIC KEY" form.
if grep -q 'BEGIN RSA PUBLIC KEY' "$key"; then
  openssl rsa -RSAPublicKey_in -in "$key" -pubout -out "$work/key.pem" 2>/dev/null
else
  cp "$key" "$work/key.pem"
fi

ds='//*[local-name()="Signature" and namespace-uri()="http://www.w3.org/2000/09/xmldsig#"]'
count=$(xmlstarlet sel -t -v "count($ds)" "$answer")
for i in $(seq 1 "$count"); do
  block="($ds)[$i]"
  method=$(xmlstarlet sel -t -v "$block//*[local-name()=\"SignatureMethod\"]/@Algorithm" "$answer")
  case $method in
    *rsa-md5) hash=md5 ;;
    *rsa-ripemd) hash=ripemd160 ;;
    *) hash=sha1 ;;
  esac
  digest=$(xmlstarlet sel -t -v "$block//*[local-name()=\"DigestValue\"]" "$answer")
  [ "$(openssl dgst -"$hash" -binary "$work/body.c14n" | base64 -w0)" = "$digest" ] || continue
  xmlstarlet sel -t -v "$block//*[local-name()=\"SignatureValue\"]" "$answer" |
    base64 -d > "$work/signature.bin"
  if openssl dgst -"$hash" -verify "$work/key.pem" -signature "$work/signature.bin" \
       "$work/body.c14n"; then
    exit 0
  fi
done
echo "no signature of $answer verifies with $key" >&2
exit 1
