#ifndef QUORVANE_ENVELOPE_MSG_ATTR_HANDLER_H_
#define QUORVANE_ENVELOPE_MSG_ATTR_HANDLER_H_

#include <string>
#include <vector>

#include "envelope/internal/xml_doc.h"

namespace Quorvane {

// Parses one envelope text and answers query paths (XmlQuery) over it;
// never changes the document. Lives for one function call; used by one
// thread.
class MsgAttrHandler {
 public:
  MsgAttrHandler();
  // setMsg(text); throws std::runtime_error when it fails.
  explicit MsgAttrHandler(const std::string& text);
  virtual ~MsgAttrHandler();

  MsgAttrHandler(const MsgAttrHandler&) = delete;
  MsgAttrHandler& operator=(const MsgAttrHandler&) = delete;

  // 0 parsed, -1 not (one log line). Call once per object.
  int setMsg(const std::string& text);

  // Evaluates path from the root element, appending to values: 0, -101 or
  // -103; -1 when the path does not compile. -101 without a document.
  int queryXml(const std::string& path, std::vector<std::string>& values);

  // The parsed document, or null.
  xmlDoc* document() const { return doc_.get(); }

 private:
  internal::DocPtr doc_;
};

}  // namespace Quorvane

#endif  // QUORVANE_ENVELOPE_MSG_ATTR_HANDLER_H_
