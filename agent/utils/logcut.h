#pragma once
// Bounding the log entries of a job session. Importers differ in when a message is cut, how much of it stays
// and which entries are kept, so the rule is a parameter rather than a copy per importer.
#include <algorithm>
#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

#include "utils/records.h"

namespace utils {

struct CutRule {
  size_t limit = MAX_LOG_MESSAGE_LENGTH;  // the size the rule is about
  bool cutAtLimit = true;                 // true: cut when size >= limit; false: only when size > limit
  size_t keep = MAX_LOG_MESSAGE_LENGTH - 4;  // bytes kept before the suffix
  std::string_view suffix = "...";
  bool onCharBoundary = true;             // never leave half a UTF-8 character behind
};

// The usual rule: 2048 bytes or more become the first 2044 bytes (on a character boundary) and "...".
inline constexpr CutRule DefaultCut{};

std::string CutLogText(std::string_view message, const CutRule& rule = DefaultCut);

// The first (or last) n entries, in their order.
template <typename T>
std::vector<T> KeepEntries(std::vector<T> entries, size_t n = MAX_LOGS, bool last = false) {
  if (entries.size() <= n) return entries;
  if (last) return std::vector<T>(std::make_move_iterator(entries.end() - n), std::make_move_iterator(entries.end()));
  entries.resize(n);
  return entries;
}

}  // namespace utils
