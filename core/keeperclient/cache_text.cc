/*
 * Finds a query's answer in cache text and breaks answers into values, both through one run
 * scanner whose callback returns false to stop. The lookup scans between "|" with a callback that
 * alternates between query and answer, then hands the matching answer to the "!" splitter. Nothing
 * is kept between calls.
 */
#include "core/keeperclient/cache_text.h"

#include <cstring>

namespace Quorvane {
namespace keeper {

namespace {

// Calls fn(begin, length) for every non-empty run of text between sep.
template <typename Fn>
void forEachRun(std::string_view text, char sep, Fn fn) {
  size_t pos = 0;
  while (pos < text.size()) {
    size_t end = text.find(sep, pos);
    if (end == std::string::npos) end = text.size();
    // Empty runs never reach fn: "a!!b" split at "!" gives (0, 1) and (3, 1).
    if (end > pos && !fn(pos, end - pos)) return;
    pos = end + 1;
  }
}

}  // namespace

void splitAnswer(const std::string& answer, std::vector<std::string>* values) {
  forEachRun(answer, '!', [&](size_t pos, size_t len) {
    values->push_back(answer.substr(pos, len));
    return true;
  });
}

bool findCachedAnswer(const std::string& cache_text, const std::string& query,
                      std::vector<std::string>* values) {
  // Delegating means a NUL inside cache_text ends the search here too.
  return findCachedAnswer(cache_text.data(), cache_text.size(), query, values);
}

bool findCachedAnswer(const void* data, size_t size, const std::string& query,
                      std::vector<std::string>* values) {
  if (data == nullptr) return false;
  const char* p = static_cast<const char*>(data);
  const void* nul = std::memchr(p, '\0', size);
  std::string_view cache_text(p, nul ? static_cast<const char*>(nul) - p : size);
  bool have_query = false;
  bool query_matches = false;
  bool found = false;
  forEachRun(cache_text, '|', [&](size_t pos, size_t len) {
    if (!have_query) {
      have_query = true;
      query_matches = cache_text.compare(pos, len, query) == 0;
      return true;
    }
    // The flag flips on each run, so "|q1||q2|a2" pairs q1 with q2 and leaves a2 as an unanswered
    // query.
    have_query = false;
    if (!query_matches) return true;
    // Only the matching answer is copied out of the mapping.
    splitAnswer(std::string(cache_text.substr(pos, len)), values);
    found = true;
    return false;
  });
  return found;
}

std::string cacheTextOf(const void* data, size_t size) {
  if (data == nullptr) return std::string();
  const char* p = static_cast<const char*>(data);
  const void* nul = std::memchr(p, '\0', size);
  size_t len = nul ? static_cast<const char*>(nul) - p : size;
  return std::string(p, len);
}

}  // namespace keeper
}  // namespace Quorvane
