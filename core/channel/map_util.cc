/*
 * Splits a message text into items and each item into key and value, and builds the text again
 * from a sorted map. insertItem cuts out the items, insertMap cuts each one in two, and insert
 * stores the pair. Malformed items are reported on the error stream and parsing goes on with the
 * next.
 */
#include "core/channel/map_util.h"

#include "core/common/constants.h"
#include "platform/log.h"

namespace Quorvane {

const char* const MapUtil::kClassName = "MapUtil";

MapUtil::MapUtil(const std::string& item_separators, const std::string& key_value_separators)
    : item_separators_(item_separators), key_value_separators_(key_value_separators) {}

MapUtil::~MapUtil() {}

void MapUtil::insertItem(const std::string& text) {
  size_t pos = 0;
  for (;;) {
    // Leading and repeated separators are skipped, so empty items vanish: "::a=1::" holds the one
    // item "a=1".
    size_t begin = text.find_first_not_of(item_separators_, pos);
    if (begin == std::string::npos) return;
    size_t end = text.find_first_of(item_separators_, begin);
    if (end == std::string::npos) end = text.size();
    insertMap(text.substr(begin, end - begin));
    pos = end;
  }
}

void MapUtil::insertMap(const std::string& item) {
  size_t key_begin = item.find_first_not_of(key_value_separators_);
  if (key_begin == std::string::npos) {
    platform::errLine("no key");
    return;
  }
  size_t key_end = item.find_first_of(key_value_separators_, key_begin);
  std::string value;
  if (key_end != std::string::npos) {
    // Separators before the value are skipped, later ones belong to it: "a==1" gives "1", "a=1=2"
    // gives "1=2".
    size_t value_begin = item.find_first_not_of(key_value_separators_, key_end);
    if (value_begin != std::string::npos) value = item.substr(value_begin);
  } else {
    key_end = item.size();
  }
  // Only a warning: the key is still stored, with an empty value, and exists() finds it.
  if (value.empty()) {
    platform::errLine(std::string(kWarningPrefix) + kClassName + "::insertMap: no value");
  }
  insert(item.substr(key_begin, key_end - key_begin), value);
}

void MapUtil::insert(const std::string& key, const std::string& value) {
  // emplace leaves an existing entry untouched, which is what makes the first value win.
  entries_.emplace(key, value);
}

void MapUtil::insert(const std::pair<std::string, std::string>& entry) {
  insert(entry.first, entry.second);
}

bool MapUtil::exists(const std::string& key) const { return entries_.count(key) != 0; }

// Returns a copy, so assigning to the result does not change the map.
std::string MapUtil::operator[](const std::string& key) { return entries_[key]; }

std::string MapUtil::toString() const {
  std::string text;
  for (const auto& entry : entries_) {
    // Tests the text so far, not the position, so an entry with empty key and value puts no
    // separator in front of the next one.
    if (!text.empty()) text += item_separators_;
    text += entry.first;
    if (!entry.second.empty()) {
      text += key_value_separators_;
      text += entry.second;
    }
  }
  return text;
}

void MapUtil::spy() const {
  std::string dump = "### MapUtil::spy() ###\n [KEY]:[VALUE]\n -------------\n";
  for (const auto& entry : entries_) {
    dump += " [" + entry.first + "]:[" + entry.second + "]\n";
  }
  dump += "######################\n";
  platform::errText(dump);
}

}  // namespace Quorvane
