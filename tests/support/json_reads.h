#pragma once
// Everything the JSON readers say of one value, written out as text: a view into a Document and a view into the
// full parser's tree of the same text must say exactly the same.
#include <cctype>
#include <cstdint>
#include <exception>
#include <string>

#include <fmt/format.h>

#include "utils/json.h"

namespace testsupport {

inline void JsonReads(const utils::json::Node& n, std::string& out, int depth = 0) {
  using namespace utils::json;
  auto status = [&](const utils::Status& st, const std::string& value) {
    out += st ? value : "error " + st.error().text();
    out += ';';
  };
  out += fmt::format("{} n{}o{}a{}s{}b{}i{}u{}f{} size {};", n.type_name(), n.is_null(), n.is_object(), n.is_array(),
                     n.is_string(), n.is_boolean(), n.is_number_integer(), n.is_number_unsigned(), n.is_number_float(),
                     n.size());
  if (depth > 32) {  // deep nesting: the value alone
    out += n.ToJson().dump() + ";";
    return;
  }
  std::string s;
  int64_t i64 = 0;
  int i32 = 0;
  uint64_t u64 = 0;
  double d = 0;
  bool b = false;
  Json tree;
  status(ReadValue(n, s, "f"), s);
  status(ReadValue(n, i64, "f"), std::to_string(i64));
  status(ReadValue(n, i32, "f"), std::to_string(i32));
  status(ReadValue(n, u64, "f"), std::to_string(u64));
  status(ReadValue(n, d, "f"), fmt::format("{:a}", d));
  status(ReadValue(n, b, "f"), b ? "true" : "false");
  status(ReadValue(n, tree, "f"), tree.dump());
  auto get = [&](auto read) {
    try {
      out += read();
    } catch (const std::exception& e) {
      out += e.what();
    }
    out += ';';
  };
  get([&] { return n.get<std::string>(); });
  get([&] { return std::string(n.get<std::string_view>()); });
  if (!n.is_number_float()) {  // a double past the integers' range converts to nothing defined, in either reader
    get([&] { return std::to_string(n.get<int64_t>()); });
    get([&] { return std::to_string(n.get<uint64_t>()); });
  }
  get([&] { return fmt::format("{:a}", n.get<double>()); });
  get([&] { return std::string(n.get<bool>() ? "true" : "false"); });
  if (n.is_object()) {
    auto find = [&](const std::string& key) {
      const Node m = Find(n, key);
      out += fmt::format("find {} {} {};", key, bool(m), m ? m.ToJson().dump() : "");
    };
    (void)n.ForEachMember([&](std::string_view key, const Node& v) -> utils::Status {
      const std::string k(key);
      out += "member " + k + ":";
      JsonReads(v, out, depth + 1);
      std::string upper = k, lower = k;
      for (auto& c : upper) c = static_cast<char>(std::toupper(static_cast<unsigned char>(c)));
      for (auto& c : lower) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
      find(k);
      find(upper);
      find(lower);
      return utils::Ok();
    });
    find("no such key");
  }
  for (const Node item : n) {
    out += "item:";
    JsonReads(item, out, depth + 1);
  }
}

inline std::string JsonReads(const utils::json::Node& n) {
  std::string out;
  JsonReads(n, out);
  return out;
}

}  // namespace testsupport
