#pragma once
// Product code tables: constant {code, word} arrays and one lookup. An unknown code is reported once per
// distinct value through AddLog (the log stack keeps one entry per distinct message), with the caller's text.
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "utils/logs.h"

namespace utils {

template <typename K>
struct CodeWord {
  K code;
  std::string_view word;
};

template <typename K, typename Q>
std::optional<std::string_view> FindCode(std::span<const CodeWord<K>> table, const Q& code) {
  for (const auto& e : table)
    if (e.code == code) return e.word;
  return std::nullopt;
}

// The word of code, or fallback with the warning logged once. Callers running on workers hold their group's lock.
template <typename K, typename Q>
std::string MapCode(std::span<const CodeWord<K>> table, const Q& code, std::string_view fallback,
                    const std::string& warning) {
  if (auto w = FindCode(table, code)) return std::string(*w);
  AddLog(warning, "warning");
  return std::string(fallback);
}

// ASCII letters only; other bytes (UTF-8 included) stay as they are.
std::string ToLowerASCII(std::string_view s);
std::string ToUpperASCII(std::string_view s);
bool EqualFoldASCII(std::string_view a, std::string_view b);

// A text of ASCII digits only (at most 19, so the value fits), as a number; nothing for any other text.
std::optional<uint64_t> ParseDigits(std::string_view s);

}  // namespace utils
