#ifndef QUORVANE_PROCSHARED_ENVSIGN_ENVELOPE_SIGNING_H_
#define QUORVANE_PROCSHARED_ENVSIGN_ENVELOPE_SIGNING_H_

// Carries envelope texts into basekit envelopes and back, and signs an
// envelope text with the server's private key (SHA-1, no signer name).
// Everything is UTF-8. Failures are logged on the error stream.
//
// Thread-safety: no shared state; calls from several threads at once are
// independent (addSignatureToString brackets its work with basekit's
// reference-counted set-up and shut-down).

#include <cstddef>
#include <string>

#include "basekit/basekit.h"

namespace Quorvane {

// Envelopes up to this size are logged whole by LoadEnvelop.
constexpr size_t kEnvelopeLoggedWhole = 4096;

// Parses text into a new envelope owned by the caller (release it with
// QuorvaneEnvelopeRelease). 0, basekit's code, or QUORVANE_ERR_INVALID_ARG
// for an empty text or a null pointer. Logs the whole text when it has at
// most kEnvelopeLoggedWhole bytes, else "szData = [<size> bytes, message id
// <id>]" (without the id when the header block has none).
int LoadEnvelop(std::string text, QuorvaneEnvelope* envelope);

// Serialises the envelope into text (up to its first NUL byte); text is
// untouched on failure. 0, basekit's code, or QUORVANE_ERR_INVALID_ARG for a
// null handle.
int saveEnvelope(QuorvaneEnvelope envelope, std::string& text);

// Signs the envelope text with the private key file keyPath and replaces
// text with the signed envelope. False, text unchanged, on any failure.
bool addSignatureToString(std::string& text, const std::string& keyPath);

}  // namespace Quorvane

#endif  // QUORVANE_PROCSHARED_ENVSIGN_ENVELOPE_SIGNING_H_
