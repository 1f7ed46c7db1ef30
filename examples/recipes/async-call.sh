#!/usr/bin/env bash
# The asynchronous road with curl: send a request with async "true", get a
# receipt holding its message id at once, then poll with that id and an
# empty Body until the answer is there (NoEntry means: not yet, or no more).
#
# usage: async-call.sh URL NAME   (URL: the server's entryGate)
set -euo pipefail
url=$1 name=$2
post() { curl -s -H 'Content-Type: text/xml; charset=UTF-8' --data-binary "$1" "$url"; }
envelope() {  # envelope HEADER-BLOCK-CHILDREN BODY
  printf '%s' '<?xml version="1.0" encoding="UTF-8"?>' \
    '<SOAP-ENV:Envelope xmlns:SOAP-ENV="http://schemas.xmlsoap.org/soap/envelope/">' \
    '<SOAP-ENV:Header><q:quorvane-header-block xmlns:q="urn:quorvane:header-block:1">' \
    "$1" '</q:quorvane-header-block></SOAP-ENV:Header>' \
    "<SOAP-ENV:Body>$2</SOAP-ENV:Body></SOAP-ENV:Envelope>"
}

receipt=$(post "$(envelope '<q:async>true</q:async>' \
  "<m:greet xmlns:m=\"urn:quorvane:examples:greet\"><name>$name</name></m:greet>")")
id=$(printf '%s' "$receipt" | xmlstarlet sel -t -v '//*[local-name()="message_id"]')
echo "receipt: $id"

for _ in $(seq 1 30); do
  answer=$(post "$(envelope "<q:message_id>$id</q:message_id>" '')")
  case $answer in
    *Server.NoEntry*) sleep 1 ;;  # not answered yet
    *) echo "$answer"; exit 0 ;;
  esac
done
echo "no answer for $id" >&2
exit 1
