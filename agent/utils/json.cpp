#include "utils/json.h"

#include "utils/codes.h"

#include <fmt/format.h>

#include <simdjson.h>

#include <algorithm>
#include <cctype>
#include <cstring>
#include <mutex>
#include <type_traits>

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

// A reader keeps buffers of about ten times the largest text it read: readers of replies of ordinary size go
// back to a shared stock for the next reply, and a larger text gets a reader of its own that goes with it.
constexpr size_t KeptParserLimit = 256 << 10;
constexpr size_t KeptParsers = 32;  // about one a worker thread

using Parser = simdjson::dom::parser;
using Element = simdjson::dom::element;

class ParserStock {
 public:
  std::unique_ptr<Parser> Take(size_t textSize) {
    if (textSize <= KeptParserLimit) {
      std::lock_guard lk(mu_);
      if (!free_.empty()) {
        auto p = std::move(free_.back());
        free_.pop_back();
        return p;
      }
    }
    return std::make_unique<Parser>();
  }
  void Give(std::unique_ptr<Parser> p) {
    if (!p || p->capacity() > KeptParserLimit) return;
    std::lock_guard lk(mu_);
    if (free_.size() < KeptParsers) free_.push_back(std::move(p));
  }

 private:
  std::mutex mu_;
  std::vector<std::unique_ptr<Parser>> free_;
};

ParserStock& Stock() {
  static ParserStock* stock = new ParserStock;  // never destroyed: a Document may outlive static destruction order
  return *stock;
}

// The fast reader's element and array position live in a view as plain bytes, so the header needs none of it.
template <typename T>
T Load(const unsigned char* bytes) {
  static_assert(sizeof(T) == 16 && std::is_trivially_copyable_v<T>);
  T v;
  std::memcpy(static_cast<void*>(&v), bytes, sizeof v);
  return v;
}

template <typename T>
void Store(unsigned char* bytes, const T& v) {
  static_assert(sizeof(T) == 16 && std::is_trivially_copyable_v<T>);
  std::memcpy(bytes, static_cast<const void*>(&v), sizeof v);
}

Element FastOf(const unsigned char* bytes) { return Load<Element>(bytes); }

[[noreturn]] void ThrowType(const char* want, const char* got) {
  throw nlohmann::detail::type_error::create(302, fmt::format("type must be {}, but is {}", want, got), nullptr);
}

}  // namespace

struct Document::State {
  std::unique_ptr<Parser> parser;  // the fast reader's values live here
  Element root;
  bool fast = false;
  Json tree;  // the full parser's value, where the fast reader declined
  ~State() { Stock().Give(std::move(parser)); }
};

Document::Document(std::unique_ptr<State> s) : s_(std::move(s)) {}
Document::Document(Document&&) noexcept = default;
Document& Document::operator=(Document&&) noexcept = default;
Document::~Document() = default;

Result<Document> Document::Parse(std::string_view text) {
  try {
    auto s = std::make_unique<State>();
    // Valid text (nearly every reply) is read where it lies, without a copy.
    std::string valid;
    std::string_view in = text;
    if (FirstInvalidUtf8(text) != text.size()) {
      valid = ToValidUtf8(text);
      in = valid;
    }
    // Where the fast reader declines (malformed text, numbers beyond 64 bits or a double, nesting past its depth,
    // a byte-order mark, escaped surrogates) the full parser reads the text and gives the value or the error it
    // always gave.
    if (!NeedsFullParser(in)) {
      s->parser = Stock().Take(in.size());
      s->fast = s->parser->parse(in.data(), in.size(), true).get(s->root) == simdjson::SUCCESS;
    }
    if (!s->fast) s->tree = Json::parse(in.begin(), in.end());
    return Document(std::move(s));
  } catch (const std::exception& e) {
    return Fail(Error(CutBody(e.what())));  // the parser's text may quote a long token of the input
  }
}

Node Document::Root() const {
  if (!s_->fast) return Node(s_->tree);
  return Node::OfFast(&s_->root);
}

Result<Json> Parse(std::string_view text) {
  auto doc = Document::Parse(text);
  if (!doc) return Fail(doc.error());
  if (!doc->s_->fast) return std::move(doc->s_->tree);  // the full parser's tree already: no copy
  return FromFast(doc->s_->root);
}

Node Node::OfFast(const void* element) {
  Node n;
  n.kind_ = Kind::Fast;
  Store(n.fast_, *static_cast<const Element*>(element));
  return n;
}

namespace {
using simdjson::dom::element_type;
}

bool Node::is_null() const {
  switch (kind_) {
    case Kind::Missing: return true;
    case Kind::Tree: return tree_->is_null();
    case Kind::Fast: return FastOf(fast_).type() == element_type::NULL_VALUE;
  }
  return true;
}

bool Node::is_object() const {
  if (kind_ == Kind::Tree) return tree_->is_object();
  return kind_ == Kind::Fast && FastOf(fast_).type() == element_type::OBJECT;
}

bool Node::is_array() const {
  if (kind_ == Kind::Tree) return tree_->is_array();
  return kind_ == Kind::Fast && FastOf(fast_).type() == element_type::ARRAY;
}

bool Node::is_string() const {
  if (kind_ == Kind::Tree) return tree_->is_string();
  return kind_ == Kind::Fast && FastOf(fast_).type() == element_type::STRING;
}

bool Node::is_boolean() const {
  if (kind_ == Kind::Tree) return tree_->is_boolean();
  return kind_ == Kind::Fast && FastOf(fast_).type() == element_type::BOOL;
}

bool Node::is_number() const { return is_number_integer() || is_number_float(); }

bool Node::is_number_integer() const {
  if (kind_ == Kind::Tree) return tree_->is_number_integer();
  if (kind_ != Kind::Fast) return false;
  const auto t = FastOf(fast_).type();
  return t == element_type::INT64 || t == element_type::UINT64;
}

bool Node::is_number_unsigned() const {
  if (kind_ == Kind::Tree) return tree_->is_number_unsigned();
  if (kind_ != Kind::Fast) return false;
  const Element e = FastOf(fast_);
  // As the tree holds them: a non-negative integer is unsigned.
  return e.type() == element_type::UINT64 || (e.type() == element_type::INT64 && int64_t(e) >= 0);
}

bool Node::is_number_float() const {
  if (kind_ == Kind::Tree) return tree_->is_number_float();
  return kind_ == Kind::Fast && FastOf(fast_).type() == element_type::DOUBLE;
}

const char* Node::type_name() const {
  if (kind_ == Kind::Tree) return tree_->type_name();
  if (kind_ == Kind::Missing) return "null";
  switch (FastOf(fast_).type()) {
    case element_type::OBJECT: return "object";
    case element_type::ARRAY: return "array";
    case element_type::STRING: return "string";
    case element_type::INT64:
    case element_type::UINT64:
    case element_type::DOUBLE: return "number";
    case element_type::BOOL: return "boolean";
    case element_type::NULL_VALUE: break;
  }
  return "null";
}

namespace {

// A number as the tree's get<T> gives it.
template <typename T>
T Arithmetic(const Element& e, const char* typeName) {
  switch (e.type()) {
    case element_type::INT64: {
      const int64_t v = int64_t(e);
      return v < 0 ? static_cast<T>(v) : static_cast<T>(static_cast<uint64_t>(v));
    }
    case element_type::UINT64: return static_cast<T>(uint64_t(e));
    case element_type::DOUBLE: return static_cast<T>(double(e));
    default: ThrowType("number", typeName);
  }
}

}  // namespace

template <>
std::string_view Node::get<std::string_view>() const {
  if (!is_string()) ThrowType("string", type_name());
  if (kind_ == Kind::Tree) return tree_->get_ref<const std::string&>();
  return std::string_view(FastOf(fast_));
}

template <>
std::string Node::get<std::string>() const {
  if (kind_ == Kind::Tree) return tree_->get<std::string>();
  return std::string(get<std::string_view>());
}

template <typename T>
T Node::Number() const {
  if (kind_ == Kind::Tree) return tree_->get<T>();
  if (kind_ == Kind::Missing) ThrowType("number", "null");
  return Arithmetic<T>(FastOf(fast_), type_name());
}

template <>
int64_t Node::get<int64_t>() const { return Number<int64_t>(); }
template <>
uint64_t Node::get<uint64_t>() const { return Number<uint64_t>(); }
template <>
double Node::get<double>() const { return Number<double>(); }

template <>
bool Node::get<bool>() const {
  if (kind_ == Kind::Tree) return tree_->get<bool>();
  if (!is_boolean()) ThrowType("boolean", type_name());
  return bool(FastOf(fast_));
}

namespace {

// The members of a fast object as the tree holds them: keys in order, of repeated keys the last one.
std::vector<std::pair<std::string_view, Element>> TreeOrder(const Element& e) {
  std::vector<std::pair<std::string_view, Element>> members;
  for (auto field : simdjson::dom::object(e)) members.emplace_back(field.key, field.value);
  std::stable_sort(members.begin(), members.end(), [](const auto& a, const auto& b) { return a.first < b.first; });
  std::vector<std::pair<std::string_view, Element>> out;
  for (auto& m : members) {
    if (!out.empty() && out.back().first == m.first) out.back() = m;
    else out.push_back(m);
  }
  return out;
}

}  // namespace

size_t Node::size() const {
  if (kind_ == Kind::Tree) return tree_->size();
  if (kind_ == Kind::Missing) return 0;
  const Element e = FastOf(fast_);
  switch (e.type()) {
    case element_type::ARRAY: return simdjson::dom::array(e).size();
    case element_type::OBJECT: return TreeOrder(e).size();
    case element_type::NULL_VALUE: return 0;
    default: return 1;
  }
}

Node::Iterator Node::Edge(bool atEnd) const {
  Iterator it;
  if (kind_ == Kind::Tree && tree_->is_array()) {
    it.kind_ = Kind::Tree;
    const auto& items = tree_->get_ref<const Json::array_t&>();
    it.tree_ = items.data() + (atEnd ? items.size() : 0);
  } else if (kind_ == Kind::Fast && FastOf(fast_).type() == element_type::ARRAY) {
    it.kind_ = Kind::Fast;
    const simdjson::dom::array items(FastOf(fast_));
    Store(it.fast_, atEnd ? items.end() : items.begin());
  }
  return it;
}

Node::Iterator Node::begin() const { return Edge(false); }
Node::Iterator Node::end() const { return Edge(true); }

namespace {
using FastIterator = simdjson::dom::array::iterator;
}  // namespace

Node Node::Iterator::operator*() const {
  if (kind_ == Kind::Tree) return Node(*tree_);
  const Element e = *Load<FastIterator>(fast_);
  return Node::OfFast(&e);
}

Node::Iterator& Node::Iterator::operator++() {
  if (kind_ == Kind::Tree) ++tree_;
  else if (kind_ == Kind::Fast) {
    auto it = Load<FastIterator>(fast_);
    ++it;
    Store(fast_, it);
  }
  return *this;
}

bool Node::Iterator::operator==(const Iterator& o) const {
  if (kind_ != o.kind_) return false;
  if (kind_ == Kind::Tree) return tree_ == o.tree_;
  if (kind_ == Kind::Fast) return Load<FastIterator>(fast_) == Load<FastIterator>(o.fast_);
  return true;
}

Status Node::ForEachMember(const std::function<Status(std::string_view key, const Node& value)>& f) const {
  if (kind_ == Kind::Tree) {
    if (!tree_->is_object()) return Ok();
    for (const auto& [k, v] : tree_->items())
      if (auto st = f(k, Node(v)); !st) return st;
    return Ok();
  }
  if (!is_object()) return Ok();
  for (const auto& [k, v] : TreeOrder(FastOf(fast_)))
    if (auto st = f(k, Node::OfFast(&v)); !st) return st;
  return Ok();
}

Json Node::ToJson() const {
  if (kind_ == Kind::Tree) return *tree_;
  if (kind_ == Kind::Missing) return nullptr;
  return FromFast(FastOf(fast_));
}

const Json* Find(const Json& obj, std::string_view key) {
  if (!obj.is_object()) return nullptr;
  if (auto it = obj.find(key); it != obj.end()) return &*it;
  // Most misses are keys the reply does not hold at all: only keys of the same length are compared.
  for (auto it = obj.begin(); it != obj.end(); ++it)
    if (it.key().size() == key.size() && EqualFold(it.key(), key)) return &*it;
  return nullptr;
}

Node Find(const Node& obj, std::string_view key) {
  if (obj.kind_ == Node::Kind::Tree) {
    const Json* m = Find(*obj.tree_, key);
    return m ? Node(*m) : Node();
  }
  if (!obj.is_object()) return Node();
  // As the tree finds it: of repeated keys the last; failing the exact key, the first in the tree's (sorted)
  // order of the keys equal regardless of letter case.
  std::optional<Element> exact, folded;
  std::string_view foldedKey;
  for (auto field : simdjson::dom::object(FastOf(obj.fast_))) {
    if (field.key.size() != key.size()) continue;
    if (field.key == key) exact = field.value;
    else if (!exact && EqualFold(field.key, key) && (!folded || field.key <= foldedKey)) {
      folded = field.value;
      foldedKey = field.key;
    }
  }
  if (exact) return Node::OfFast(&*exact);
  if (folded) return Node::OfFast(&*folded);
  return Node();
}

Error TypeError(const Node& v, std::string_view want, std::string_view field) {
  return Error(fmt::format("json: cannot unmarshal {} into field {} of type {}", v.type_name(), field, want));
}

Status ReadValue(const Node& v, std::string& out, std::string_view field) {
  if (!v.is_string()) return Fail(TypeError(v, "string", field));
  out = v.get<std::string>();
  return Ok();
}

Status ReadValue(const Node& v, int64_t& out, std::string_view field) {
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

Status ReadValue(const Node& v, int& out, std::string_view field) {
  int64_t x = 0;
  if (auto st = ReadValue(v, x, field); !st) return st;
  if (x < INT32_MIN || x > INT32_MAX) return Fail(TypeError(v, "int", field));
  out = static_cast<int>(x);
  return Ok();
}

Status ReadValue(const Node& v, uint64_t& out, std::string_view field) {
  if (v.is_number_unsigned() || (v.is_number_integer() && v.get<int64_t>() >= 0)) {
    out = v.get<uint64_t>();
    return Ok();
  }
  return Fail(TypeError(v, "uint64", field));
}

Status ReadValue(const Node& v, double& out, std::string_view field) {
  if (!v.is_number()) return Fail(TypeError(v, "number", field));
  out = v.get<double>();
  return Ok();
}

Status ReadValue(const Node& v, bool& out, std::string_view field) {
  if (!v.is_boolean()) return Fail(TypeError(v, "bool", field));
  out = v.get<bool>();
  return Ok();
}

Status ReadValue(const Node& v, Json& out, std::string_view) {
  out = v.ToJson();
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
