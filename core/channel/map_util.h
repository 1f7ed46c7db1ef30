#ifndef QUORVANE_CORE_CHANNEL_MAP_UTIL_H_
#define QUORVANE_CORE_CHANNEL_MAP_UTIL_H_

#include <map>
#include <string>
#include <utility>

namespace Quorvane {

// One control message as a map of key to value texts, in the two forms the
// server speaks: channel messages ("KEY=VALUE:KEY=VALUE") and keeper
// messages ("KEY=VALUE|KEY=VALUE"). Every character of a separator text
// separates when parsing; the whole text is written when building. Keys
// come out in byte order. Nothing is escaped: a separator inside a key or a
// value cannot be carried.
//
// A value object made for one message; not shared between threads.
class MapUtil {
 public:
  static const char* const kClassName;

  MapUtil(const std::string& item_separators, const std::string& key_value_separators);
  ~MapUtil();

  // Parses text and adds its entries; keys present already keep their value.
  void insertItem(const std::string& text);
  // Adds one entry unless the key is present already.
  void insert(const std::string& key, const std::string& value);
  void insert(const std::pair<std::string, std::string>& entry);

  bool exists(const std::string& key) const;
  // The value of key; a missing key is inserted with an empty value first.
  std::string operator[](const std::string& key);

  std::string toString() const;
  // Writes the entries to the error stream.
  void spy() const;

 private:
  void insertMap(const std::string& item);

  std::map<std::string, std::string> entries_;
  std::string item_separators_;
  std::string key_value_separators_;
};

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CHANNEL_MAP_UTIL_H_
