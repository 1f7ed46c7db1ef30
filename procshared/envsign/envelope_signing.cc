/*
 * Signs an envelope text in place with a key read from a file. addSignatureToString parses the
 * text into an envelope, adds the signature and writes the envelope back as text. It alone starts
 * and ends the library around this work; LoadEnvelop and saveEnvelope make neither call. Each step
 * reports its own error line, and the first failure ends the sequence.
 */
#include "procshared/envsign/envelope_signing.h"

#include <cstdio>
#include <cstdlib>
#include <cstring>

#include "platform/log.h"
#include "seal/sealkit.h"

namespace Quorvane {

using platform::errLine;
using platform::errText;

int LoadEnvelop(std::string text, QuorvaneEnvelope* envelope) {
  if (text.empty() || envelope == nullptr) return QUORVANE_ERR_INVALID_ARG;
  char* buffer = static_cast<char*>(std::malloc(text.size()));
  if (buffer == nullptr) {
    errLine("LoadEnvelop(): malloc fail.");
    return QUORVANE_ERR_INVALID_ARG;
  }
  std::memcpy(buffer, text.data(), text.size());
  // One write, so a concurrent thread's lines cannot land inside the text.
  errText("szData = [\n" + text + "]\n");

  QuorvaneByteArray bytes = nullptr;
  int rc = QuorvaneByteArrayCreateWithData(buffer, text.size(), &bytes);
  if (rc != QUORVANE_SUCCESS) {
    errLine("LoadEnvelop(): QuorvaneByteArrayCreateWithData fail.");
  } else {
    std::free(buffer);
    // Makes the free() at the end a no-op on this path; that call is there for the case where
    // creating the byte array failed.
    buffer = nullptr;
    rc = QuorvaneEnvelopeCreateCharEncoding("UTF-8", bytes, envelope);
    if (rc != QUORVANE_SUCCESS) {
      errLine("LoadEnvelop(): QuorvaneEnvelopeCreateCharEncoding fail.");
    }
  }
  QuorvaneByteArrayRelease(bytes);
  std::free(buffer);
  return rc;
}

int saveEnvelope(QuorvaneEnvelope envelope, std::string& text) {
  // Remains the result for a null envelope, which therefore ends in the same error line as a
  // library failure.
  int rc = QUORVANE_ERR_INVALID_ARG;
  QuorvaneByteArray bytes = nullptr;
  if (envelope != nullptr) {
    size_t size = 0;
    const unsigned char* begin = nullptr;
    // Each step runs only while rc is still a success, so rc keeps the first error and text is
    // assigned only after all of them succeeded.
    rc = QuorvaneByteArrayCreate(&bytes);
    if (rc == QUORVANE_SUCCESS) {
      rc = QuorvaneEnvelopeGetCharEncodingString(envelope, "UTF-8", bytes);
    }
    if (rc == QUORVANE_SUCCESS) rc = QuorvaneByteArrayGetSize(bytes, &size);
    if (rc == QUORVANE_SUCCESS) rc = QuorvaneByteArrayBeginConst(bytes, &begin);
    if (rc == QUORVANE_SUCCESS) text.assign(reinterpret_cast<const char*>(begin));
  }
  QuorvaneByteArrayRelease(bytes);
  if (rc != QUORVANE_SUCCESS) {
    // Large enough: with eight hex digits the line has 54 characters, plus the terminator.
    char line[64];
    std::snprintf(line, sizeof line, "saveEnvelope() Error. Quorvane Error Code: 0x%04x\n",
                  static_cast<unsigned>(rc));
    errText(line);
  }
  return rc;
}

bool addSignatureToString(std::string& text, const std::string& keyPath) {
  // Returns at once on failure, as there is no envelope to release yet and no successful start to
  // undo.
  if (QuorvaneInitialize(nullptr) != QUORVANE_SUCCESS) return false;
  QuorvaneEnvelope envelope = nullptr;
  bool signed_ok = false;
  // LoadEnvelop gets a copy and saveEnvelope assigns only on success, so after a failure the
  // caller's text is unchanged.
  if (LoadEnvelop(text, &envelope) != QUORVANE_SUCCESS) {
    errLine("addSignatureToString(): LoadEnvelpe fail.");
  } else if (QuorvaneSecAddSignWithFile(envelope, QUORVANE_SEC_HASH_SHA1, keyPath.c_str(),
                                        nullptr) != QUORVANE_SUCCESS) {
    errLine("addSignatureToString(): QuorvaneSecAddSignWithFile fail.");
  } else if (saveEnvelope(envelope, text) != QUORVANE_SUCCESS) {
    errLine("addSignatureToString(): SaveEnvelope fail.");
  } else {
    signed_ok = true;
  }
  // Reached from all the branches above; the envelope is released while the library is still
  // running.
  QuorvaneEnvelopeRelease(envelope);
  QuorvaneUltimate();
  return signed_ok;
}

}  // namespace Quorvane
