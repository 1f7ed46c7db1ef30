#include "envelope/element_bounds.h"

#include <cstring>

#include "core/common/markup_scan.h"

namespace Quorvane {

namespace {

bool isSpace(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

// The position after the first occurrence of end at or after at, or the
// size of text when there is none.
size_t skipPast(const std::string& text, size_t at, const char* end) {
  size_t found = text.find(end, at);
  return found == std::string::npos ? text.size() : found + std::strlen(end);
}

// Whether the attribute name text[from, to) declares a namespace.
bool isNamespaceDeclaration(const std::string& text, size_t from, size_t to) {
  static const char kXmlns[] = "xmlns";
  const size_t n = sizeof kXmlns - 1;
  if (to - from < n || text.compare(from, n, kXmlns) != 0) return false;
  return to - from == n || text[from + n] == ':';
}

// Counts the attributes of the start tag whose name begins at at. Returns
// the position after the tag, or npos when the tag breaks a bound.
size_t scanStartTag(const std::string& text, size_t at) {
  const size_t size = text.size();
  size_t attributes = 0;
  size_t namespaces = 0;
  // The element name.
  while (at < size && !isSpace(text[at]) && text[at] != '>' && text[at] != '/') ++at;
  for (;;) {
    while (at < size && isSpace(text[at])) ++at;
    if (at >= size) return size;
    char c = text[at];
    if (c == '>') return at + 1;
    if (c == '/') {
      ++at;
      continue;
    }
    // An attribute: its name, "=", its quoted value. Anything else is left
    // to the parser, which refuses it; the scan only stays in step.
    size_t name = at;
    while (at < size && !isSpace(text[at]) && text[at] != '=' && text[at] != '>' &&
           text[at] != '/') {
      ++at;
    }
    if (isNamespaceDeclaration(text, name, at)) {
      if (++namespaces > kMaxElementNamespaces) return std::string::npos;
    } else if (++attributes > kMaxElementAttributes) {
      return std::string::npos;
    }
    while (at < size && isSpace(text[at])) ++at;
    if (at < size && text[at] == '=') {
      ++at;
      while (at < size && isSpace(text[at])) ++at;
      if (at < size && (text[at] == '"' || text[at] == '\'')) {
        size_t close = text.find(text[at], at + 1);
        at = close == std::string::npos ? size : close + 1;
      }
    }
  }
}

}  // namespace

bool withinElementBounds(const std::string& text) {
  const size_t size = text.size();
  size_t at = 0;
  while (at < size) {
    size_t open = text.find('<', at);
    if (open == std::string::npos) return true;
    at = open + 1;
    if (at >= size) return true;
    if (text.compare(at, 3, "!--") == 0) {
      at = skipPast(text, at + 3, "-->");
    } else if (text.compare(at, 8, "![CDATA[") == 0) {
      at = skipPast(text, at + 8, "]]>");
    } else if (text[at] == '?') {
      at = skipPast(text, at + 1, "?>");
    } else if (text[at] == '!') {
      at = Quorvane::skipMarkupDeclaration(text, at + 1);
      if (at == std::string::npos) at = text.size();
    } else if (text[at] == '/') {
      at = skipPast(text, at + 1, ">");
    } else {
      at = scanStartTag(text, at);
      if (at == std::string::npos) return false;
    }
  }
  return true;
}

}  // namespace Quorvane
