#include "procshared/envsign/envelope_signing.h"

#include <cstdio>
#include <cstring>
#include <string>

#include "platform/log.h"
#include "seal/sealkit.h"

namespace Quorvane {

using platform::errLine;
using platform::errText;

namespace {

// The message id in a parsed envelope's header block, "" without one.
std::string messageIdOf(QuorvaneEnvelope envelope) {
  QuorvaneBlock block = nullptr;
  while (QuorvaneEnvelopeGetNextHeaderBlock(envelope, &block) == QUORVANE_SUCCESS &&
         block != nullptr) {
    QuorvaneString name = nullptr;
    const char* text = nullptr;
    bool ours = QuorvaneBlockGetName(block, &name) == QUORVANE_SUCCESS &&
                QuorvaneStringGetStringMB(name, &text) == QUORVANE_SUCCESS && text != nullptr &&
                std::strcmp(text, "quorvane-header-block") == 0;
    QuorvaneStringRelease(name);
    if (!ours) continue;
    QuorvaneXMLElm element = nullptr;
    QuorvaneString value = nullptr;
    std::string id;
    if (QuorvaneBlockGetChildMB(block, "message_id", &element) == QUORVANE_SUCCESS &&
        element != nullptr &&
        QuorvaneXMLElmGetValueMB(element, "string", &value) == QUORVANE_SUCCESS &&
        QuorvaneStringGetStringMB(value, &text) == QUORVANE_SUCCESS && text != nullptr) {
      id = text;
    }
    QuorvaneStringRelease(value);
    return id;
  }
  return "";
}

}  // namespace

int LoadEnvelop(std::string text, QuorvaneEnvelope* envelope) {
  if (text.empty() || envelope == nullptr) return QUORVANE_ERR_INVALID_ARG;
  // A usual envelope goes to the log whole (one write, so a concurrent
  // thread's lines cannot land inside the text). A larger one only by what
  // identifies it: an envelope can be a megabyte, and the log is no copy
  // of the traffic.
  const bool whole = text.size() <= kEnvelopeLoggedWhole;
  if (whole) errText("szData = [\n" + text + "]\n");
  std::string identity = std::to_string(text.size()) + " bytes";
  QuorvaneByteArray bytes = nullptr;
  int rc = QuorvaneByteArrayCreateWithData(text.data(), text.size(), &bytes);
  if (rc != QUORVANE_SUCCESS) {
    if (!whole) errLine("szData = [" + identity + "]");
    errLine("LoadEnvelop(): QuorvaneByteArrayCreateWithData fail.");
  } else {
    rc = QuorvaneEnvelopeCreateCharEncoding("UTF-8", bytes, envelope);
    if (rc != QUORVANE_SUCCESS) {
      if (!whole) errLine("szData = [" + identity + "]");
      errLine("LoadEnvelop(): QuorvaneEnvelopeCreateCharEncoding fail.");
    } else if (!whole) {
      const std::string id = messageIdOf(*envelope);
      if (!id.empty()) identity += ", message id " + platform::logSafe(id);
      errLine("szData = [" + identity + "]");
    }
  }
  QuorvaneByteArrayRelease(bytes);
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
