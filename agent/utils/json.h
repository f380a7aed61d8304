#pragma once
// The one JSON helper: reading replies (exact key, then any letter case; unknown keys ignored; missing or null
// keys leave zero) and writing the agent's JSON (compact, Go-style escapes, invalid UTF-8 replaced).
#include <cstdint>
#include <initializer_list>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include <nlohmann/json.hpp>

#include "utils/error.h"

namespace utils::json {

using Json = nlohmann::json;                // objects with sorted keys
using OrderedJson = nlohmann::ordered_json; // objects in insertion (field) order

// Invalid UTF-8 bytes become U+FFFD, so any product text can be parsed and written.
std::string ToValidUtf8(std::string_view s);
bool IsValidUtf8(std::string_view s);

Result<Json> Parse(std::string_view text);

// Member lookup: exact key first, then the first key equal regardless of letter case; nullptr when missing.
const Json* Find(const Json& obj, std::string_view key);

// Value readers: a value of another JSON type fails with a decode error naming the field.
Status ReadValue(const Json& v, std::string& out, std::string_view field);
Status ReadValue(const Json& v, int64_t& out, std::string_view field);
Status ReadValue(const Json& v, int& out, std::string_view field);
Status ReadValue(const Json& v, uint64_t& out, std::string_view field);
Status ReadValue(const Json& v, double& out, std::string_view field);
Status ReadValue(const Json& v, bool& out, std::string_view field);
Status ReadValue(const Json& v, Json& out, std::string_view field);

Error TypeError(const Json& v, std::string_view want, std::string_view field);

// Records read themselves through a FromJson(const Json&, T&) -> Status found by lookup.
template <typename T>
concept Decodable = requires(const Json& j, T& t) {
  { FromJson(j, t) } -> std::same_as<Status>;
};

template <Decodable T>
Status ReadValue(const Json& v, T& out, std::string_view field) {
  if (!v.is_object()) return Fail(TypeError(v, "object", field));
  return FromJson(v, out);
}

template <typename T>
Status ReadValue(const Json& v, std::vector<T>& out, std::string_view field) {
  if (!v.is_array()) return Fail(TypeError(v, "array", field));
  out.clear();
  out.reserve(v.size());
  for (const auto& item : v) {
    T t{};
    if (!item.is_null())
      if (auto st = ReadValue(item, t, field); !st) return st;
    out.push_back(std::move(t));
  }
  return Ok();
}

template <typename T>
Status ReadValue(const Json& v, std::map<std::string, T>& out, std::string_view field) {
  if (!v.is_object()) return Fail(TypeError(v, "object", field));
  out.clear();
  for (const auto& [k, item] : v.items()) {
    T t{};
    if (!item.is_null())
      if (auto st = ReadValue(item, t, field); !st) return st;
    out.emplace(k, std::move(t));
  }
  return Ok();
}

// Reads member `key` of obj into out; missing or null leaves out untouched.
template <typename T>
Status Read(const Json& obj, std::string_view key, T& out) {
  if (!obj.is_object()) return Ok();
  const Json* m = Find(obj, key);
  if (!m || m->is_null()) return Ok();
  return ReadValue(*m, out, key);
}

// Members that may be absent: a missing key or null leaves out empty, so absent and empty stay apart.
template <typename T>
Status ReadOptional(const Json& obj, std::string_view key, std::optional<T>& out) {
  if (!obj.is_object()) return Ok();
  const Json* m = Find(obj, key);
  if (!m || m->is_null()) return Ok();
  T v{};
  if (auto st = ReadValue(*m, v, key); !st) return st;
  out = std::move(v);
  return Ok();
}

// The first failure of several member reads (all of them already evaluated), or success.
inline Status All(std::initializer_list<Status> reads) {
  for (const auto& st : reads)
    if (!st) return st;
  return Ok();
}

// Parses text and reads it into a record.
template <typename T>
Result<T> Decode(std::string_view text) {
  auto j = Parse(text);
  if (!j) return Fail(j.error());
  T out{};
  if (j->is_null()) return out;
  if (auto st = ReadValue(*j, out, "value"); !st) return Fail(st.error());
  return out;
}

// Compact text: no blanks; <, >, &, U+2028, U+2029 escaped as \u003c..; invalid UTF-8 as U+FFFD.
std::string Compact(const OrderedJson& j);
std::string Compact(const Json& j);
// Appends s as a JSON string, quotes included, exactly as Compact writes a string value.
void AppendQuoted(std::string& out, std::string_view s);
// Indented by two blanks per level, same escapes (debug data of location errors).
std::string Indent(const OrderedJson& j);

}  // namespace utils::json
