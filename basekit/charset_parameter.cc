/*
 * Finds the first "charset=" in text[from, end) by a linear scan that ignores case and copies its
 * value out, with end first cut to the text's size so that later checks need one bound.
 */
#include "basekit/charset_parameter.h"

#include <strings.h>

#include <cctype>
#include <cstring>

namespace Quorvane {

namespace {

bool endsBareValue(char c) {
  // strchr also finds its terminating NUL, so a NUL byte ends a bare value too.
  return std::isspace(static_cast<unsigned char>(c)) || std::strchr(";,\"'", c) != nullptr;
}

}  // namespace

bool readCharsetParameter(const std::string& text, size_t from, size_t end, std::string* name) {
  static const char kKey[] = "charset=";
  const size_t key_size = sizeof(kKey) - 1;
  if (end > text.size()) end = text.size();
  size_t at = from;
  while (at + key_size <= end && strncasecmp(text.c_str() + at, kKey, key_size) != 0) ++at;
  if (at + key_size > end) return false;
  size_t value = at + key_size;
  if (value < end && (text[value] == '"' || text[value] == '\'')) {
    size_t close = text.find(text[value], value + 1);
    if (close == std::string::npos || close > end) close = end;
    *name = text.substr(value + 1, close - value - 1);
    return true;
  }
  size_t stop = value;
  while (stop < end && !endsBareValue(text[stop])) ++stop;
  *name = text.substr(value, stop - value);
  return true;
}

}  // namespace Quorvane
