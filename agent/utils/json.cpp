#include "utils/json.h"

#include "utils/codes.h"

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cstring>

namespace utils::json {

namespace {

// Length of the valid UTF-8 sequence starting at s[i], or 0 when the byte there starts none.
size_t Utf8SeqLen(std::string_view s, size_t i) {
  auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  unsigned char c = b(i);
  if (c < 0x80) return 1;
  size_t n;
  uint32_t min;
  if ((c & 0xE0) == 0xC0) { n = 2; min = 0x80; }
  else if ((c & 0xF0) == 0xE0) { n = 3; min = 0x800; }
  else if ((c & 0xF8) == 0xF0) { n = 4; min = 0x10000; }
  else return 0;
  if (i + n > s.size()) return 0;
  uint32_t cp = c & (0x7F >> n);
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
    cp = (cp << 6) | (b(i + k) & 0x3F);
  }
  if (cp < min || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0;
  return n;
}

std::string EscapeHtmlAndSeparators(const std::string& s) {
  std::string out;
  out.reserve(s.size());
  for (size_t i = 0; i < s.size(); ++i) {
    char c = s[i];
    if (c == '<') out += "\\u003c";
    else if (c == '>') out += "\\u003e";
    else if (c == '&') out += "\\u0026";
    else if (c == '\xE2' && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
      out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
      i += 2;
    } else out += c;
  }
  return out;
}

bool EqualFold(std::string_view a, std::string_view b) { return EqualFoldASCII(a, b); }

template <typename J>
std::string Dump(const J& j, int indent) {
  // Outside strings JSON holds none of the escaped characters, so escaping the dumped text is exact.
  return EscapeHtmlAndSeparators(j.dump(indent, ' ', false, nlohmann::detail::error_handler_t::replace));
}

}  // namespace

// Index of the first byte that starts no valid UTF-8 sequence, or s.size(). ASCII runs are skipped eight bytes
// at a time: replies are mostly ASCII.
size_t FirstInvalidUtf8(std::string_view s) {
  size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size()) {
      uint64_t word;
      std::memcpy(&word, s.data() + i, 8);
      if ((word & 0x8080808080808080ULL) == 0) {
        i += 8;
        continue;
      }
    }
    size_t n = Utf8SeqLen(s, i);
    if (n == 0) return i;
    i += n;
  }
  return s.size();
}

bool IsValidUtf8(std::string_view s) { return FirstInvalidUtf8(s) == s.size(); }

std::string ToValidUtf8(std::string_view s) {
  const size_t first = FirstInvalidUtf8(s);
  if (first == s.size()) return std::string(s);
  std::string out;
  out.reserve(s.size() + 8);
  out.append(s.substr(0, first));
  for (size_t i = first; i < s.size();) {
    size_t n = Utf8SeqLen(s, i);
    if (n == 0) {
      out += "\xEF\xBF\xBD";
      ++i;
    } else {
      out.append(s.substr(i, n));
      i += n;
    }
  }
  return out;
}

namespace {

// The fast reader's tree turned into the same value the full parser makes: a non-negative integer is unsigned,
// a negative one signed, anything with a fraction or exponent a double; of repeated keys the last one counts.
Json FromFast(simdjson::dom::element e) {
  switch (e.type()) {
    case simdjson::dom::element_type::OBJECT: {
      Json obj = Json::object();
      auto& members = obj.get_ref<Json::object_t&>();
      for (auto field : simdjson::dom::object(e)) {
        Json value = FromFast(field.value);
        auto [at, added] = members.try_emplace(std::string(field.key), std::move(value));
        if (!added) at->second = std::move(value);  // of repeated keys the last one counts
      }
      return obj;
    }
    case simdjson::dom::element_type::ARRAY: {
      Json arr = Json::array();
      simdjson::dom::array a(e);
      arr.get_ref<Json::array_t&>().reserve(a.size());
      for (auto item : a) arr.push_back(FromFast(item));
      return arr;
    }
    case simdjson::dom::element_type::STRING:
      return std::string(std::string_view(e));
    case simdjson::dom::element_type::INT64: {
      const int64_t v = int64_t(e);
      if (v < 0) return v;
      return static_cast<uint64_t>(v);
    }
    case simdjson::dom::element_type::UINT64:
      return uint64_t(e);
    case simdjson::dom::element_type::DOUBLE:
      return double(e);
    case simdjson::dom::element_type::BOOL:
      return bool(e);
    case simdjson::dom::element_type::NULL_VALUE:
      break;
  }
  return nullptr;
}

// Texts the fast reader would read otherwise than the full parser, left to the latter: an escaped surrogate
// (\uD800 to \uDFFF), whose lone forms only the full parser judges, and "-0", a signed integer to it but an
// unsigned one in the fast reader's tree. A match inside a string only costs the fast path.
bool NeedsFullParser(std::string_view text) {
  for (size_t i = text.find("\\u"); i != std::string_view::npos; i = text.find("\\u", i + 2))
    if (i + 3 < text.size() && (text[i + 2] == 'd' || text[i + 2] == 'D') && text[i + 3] != 0 &&
        std::strchr("89abcdefABCDEF", text[i + 3]))
      return true;
  for (size_t i = text.find("-0"); i != std::string_view::npos; i = text.find("-0", i + 2)) {
    const char next = i + 2 < text.size() ? text[i + 2] : ' ';
    if (next != '.' && next != 'e' && next != 'E' && !std::isdigit(static_cast<unsigned char>(next))) return true;
  }
  return false;
}

// A reader keeps buffers of about ten times the largest text it read: each thread keeps one for replies of
// ordinary size, and a larger text gets a reader of its own that goes with it.
constexpr size_t KeptParserLimit = 256 << 10;

// The tree of valid text read by the fast reader, or nothing where it declines (malformed text, numbers beyond
// 64 bits or a double, nesting past its depth, a byte-order mark, escaped surrogates): the full parser then reads
// the text and gives the value or the error it always gave.
std::optional<Json> ParseFast(std::string_view text) {
  if (NeedsFullParser(text)) return std::nullopt;
  thread_local simdjson::dom::parser kept;
  std::optional<simdjson::dom::parser> own;
  simdjson::dom::parser& parser = text.size() <= KeptParserLimit ? kept : own.emplace();
  simdjson::dom::element root;
  if (parser.parse(text.data(), text.size(), true).get(root) != simdjson::SUCCESS) return std::nullopt;
  return FromFast(root);
}

Json ParseFull(std::string_view text) {
  if (auto fast = ParseFast(text)) return std::move(*fast);
  return Json::parse(text.begin(), text.end());
}

}  // namespace

Result<Json> Parse(std::string_view text) {
  try {
    // Valid text (nearly every reply) is read where it lies, without a copy.
    if (FirstInvalidUtf8(text) == text.size()) return ParseFull(text);
    const std::string valid = ToValidUtf8(text);
    return ParseFull(valid);
  } catch (const std::exception& e) {
    return Fail(Error(CutBody(e.what())));  // the parser's text may quote a long token of the input
  }
}

const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // Most misses are keys the reply does not hold at all: only keys of the same length are compared.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.key().size() == key.size() && EqualFold(it.key(), key)) return &*it;
  return nullptr;
}

Error TypeError(const Json& v, std::string_view want, std::string_view field) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), field, want));
}

Status ReadValue(const Json& v, std::string& out, std::string_view field) {
  if (!v.is_string()) return Fail(TypeError(v, "string", field));
  out = v.get<std::string>();
  return Ok();
}

Status ReadValue(const Json& v, int64_t& out, std::string_view field) {
  if (v.is_number_integer()) {
    if (v.is_number_unsigned() && v.get<uint64_t>() > static_cast<uint64_t>(INT64_MAX))
      return Fail(TypeError(v, "int64", field));
    out = v.get<int64_t>();
    return Ok();
  }
  if (v.is_number_float()) {
    double d = v.get<double>();
    // Range first: converting a double outside int64 is undefined.
    if (d >= -9.2e18 && d <= 9.2e18 && d == static_cast<double>(static_cast<int64_t>(d))) {
      out = static_cast<int64_t>(d);
      return Ok();
    }
  }
  return Fail(TypeError(v, "int64", field));
}

Status ReadValue(const Json& v, int& out, std::string_view field) {
  int64_t x = 0;
  if (auto st = ReadValue(v, x, field); !st) return st;
  if (x < INT32_MIN || x > INT32_MAX) return Fail(TypeError(v, "int", field));
  out = static_cast<int>(x);
  return Ok();
}

Status ReadValue(const Json& v, uint64_t& out, std::string_view field) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    out = v.get<uint64_t>();
    return Ok();
  }
  return Fail(TypeError(v, "uint64", field));
}

Status ReadValue(const Json& v, double& out, std::string_view field) {
  if (!v.is_number()) return Fail(TypeError(v, "number", field));
  out = v.get<double>();
  return Ok();
}

Status ReadValue(const Json& v, bool& out, std::string_view field) {
  if (!v.is_boolean()) return Fail(TypeError(v, "bool", field));
  out = v.get<bool>();
  return Ok();
}

Status ReadValue(const Json& v, Json& out, std::string_view) {
  out = v;
  return Ok();
}

void AppendQuoted(std::string& out, std::string_view s) {
  // The full writer's replacement of invalid bytes is its own; such a text takes its path.
  if (!IsValidUtf8(s)) {
    out += Compact(OrderedJson(std::string(s)));
    return;
  }
  static constexpr char hex[] = "0123456789abcdef";
  out.reserve(out.size() + s.size() + 2);
  out += '"';
  for (size_t i = 0; i < s.size(); ++i) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\b': out += "\\b"; break;
      case '\t': out += "\\t"; break;
      case '\n': out += "\\n"; break;
      case '\f': out += "\\f"; break;
      case '\r': out += "\\r"; break;
      case '<': out += "\\u003c"; break;
      case '>': out += "\\u003e"; break;
      case '&': out += "\\u0026"; break;
      default:
        if (c < 0x20) {
          out += "\\u00";
          out += hex[c >> 4];
          out += hex[c & 15];
        } else if (c == 0xE2 && i + 2 < s.size() && s[i + 1] == '\x80' && (s[i + 2] == '\xA8' || s[i + 2] == '\xA9')) {
          out += s[i + 2] == '\xA8' ? "\\u2028" : "\\u2029";
          i += 2;
        } else {
          out += static_cast<char>(c);
        }
    }
  }
  out += '"';
}

std::string Compact(const OrderedJson& j) { return Dump(j, -1); }
std::string Compact(const Json& j) { return Dump(j, -1); }
std::string Indent(const OrderedJson& j) { return Dump(j, 2); }

}  // namespace utils::json
