#ifndef QUORVANE_CORE_KEEPERCLIENT_CACHE_TEXT_H_
#define QUORVANE_CORE_KEEPERCLIENT_CACHE_TEXT_H_

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace Quorvane {
namespace keeper {

// Appends the non-empty runs of an answer between "!" to values, in order.
void splitAnswer(const std::string& answer, std::vector<std::string>* values);

// Reader side of an answer cache text ("|" query "|" answer ...): the
// non-empty runs between "|" are taken pairwise as (query, answer); the
// answer of the first pair whose query equals `query` exactly is split into
// values. A last query without answer is not a match. Returns whether a
// pair matched (its answer may still give no values).
bool findCachedAnswer(const std::string& cache_text, const std::string& query,
                      std::vector<std::string>* values);
// The same over the cache text held in a mapping of `size` bytes (up to the
// first NUL, never beyond `size`), read in place.
bool findCachedAnswer(const void* data, size_t size, const std::string& query,
                      std::vector<std::string>* values);

// The cache text held in a mapping of `size` bytes: up to the first NUL,
// never beyond `size`.
std::string cacheTextOf(const void* data, size_t size);

}  // namespace keeper
}  // namespace Quorvane

#endif  // QUORVANE_CORE_KEEPERCLIENT_CACHE_TEXT_H_
