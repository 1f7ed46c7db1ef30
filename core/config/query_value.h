#ifndef QUORVANE_CORE_CONFIG_QUERY_VALUE_H_
#define QUORVANE_CORE_CONFIG_QUERY_VALUE_H_

#include <string>

namespace Quorvane {

// Whether text can be spliced into a query path as a plain value ("x=" +
// text) without changing the path's meaning or the keeper message that
// carries it: non-empty and free of "'", ",", "=", "?", "|", "!", "/" and
// NUL. Check every text taken from an envelope or a peer before building a
// query from it. Thread-safe.
bool isPlainQueryValue(const std::string& text);

}  // namespace Quorvane

#endif  // QUORVANE_CORE_CONFIG_QUERY_VALUE_H_
