/*
 * Owns one parsed document and runs a fresh XmlQuery over it for each path. setMsg has to succeed
 * before queryXml can find anything. Failures come back as codes, and only the constructor that
 * takes text turns one into an exception.
 */
#include "envelope/msg_attr_handler.h"

#include <exception>
#include <stdexcept>

#include "core/common/constants.h"
#include "core/xmlquery/xml_query.h"
#include "platform/log.h"

namespace Quorvane {

namespace {
constexpr char kClass[] = "MsgAttrHandler";
}  // namespace

MsgAttrHandler::MsgAttrHandler() = default;

MsgAttrHandler::MsgAttrHandler(const std::string& text) {
  if (setMsg(text) != 0) throw std::runtime_error("envelope does not parse");
}

MsgAttrHandler::~MsgAttrHandler() = default;

int MsgAttrHandler::setMsg(const std::string& text) {
  internal::DocPtr doc = internal::parse(text);
  if (!doc) {
    platform::errLine(std::string(kErrorPrefix) + kClass +
                      "::setMsg: xmlParseMemory returned NULL");
    return -1;
  }
  // Text can parse without yielding a root; refusing it here means queryXml has a root to start
  // from whenever doc_ is set.
  if (xmlDocGetRootElement(doc.get()) == nullptr) {
    platform::errLine(std::string(kErrorPrefix) + kClass + "::setMsg: empty document");
    return -1;
  }
  // Assigned after both checks, so a failed call leaves doc_ as it was.
  doc_ = std::move(doc);
  return 0;
}

int MsgAttrHandler::queryXml(const std::string& path, std::vector<std::string>& values) {
  if (!doc_) return -101;
  try {
    XmlQuery query(path);
    return query.getValue(doc_.get(), xmlDocGetRootElement(doc_.get()), values);
  } catch (const std::exception&) {
    return -1;  // the query wrote its line; a failed query of this request
  }
}

}  // namespace Quorvane
