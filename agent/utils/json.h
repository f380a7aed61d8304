#pragma once
// The one JSON helper: reading replies (exact key, then any letter case; unknown keys ignored; missing or null
// keys leave zero), in place or from a tree, and writing the agent's JSON (compact, Go-style escapes, invalid
// UTF-8 replaced).
#include <cstdint>
#include <functional>
#include <initializer_list>
#include <map>
#include <memory>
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

// A read-only view of one value of a reply: either into a Document, which reads the text in place (no tree of
// its own is built), or into a tree of the full parser. Every reader below gives the same value or error over
// both. A default Node is a missing value, as Find gives for a key the object lacks.
class Node {
  enum class Kind : uint8_t { Missing, Tree, Fast };

 public:
  Node() = default;
  // Implicit, so that trees go through the same readers. The tree must outlive the view.
  Node(const Json& tree) : kind_(Kind::Tree), tree_(&tree) {}

  explicit operator bool() const { return kind_ != Kind::Missing; }
  // Pointer-like, so a Find result reads as the pointer it used to be.
  const Node* operator->() const { return this; }
  const Node& operator*() const { return *this; }

  bool is_null() const;  // a missing value too
  bool is_object() const;
  bool is_array() const;
  bool is_string() const;
  bool is_boolean() const;
  bool is_number() const;
  bool is_number_integer() const;
  bool is_number_unsigned() const;  // a non-negative integer
  bool is_number_float() const;
  bool is_structured() const { return is_object() || is_array(); }
  const char* type_name() const;

  // std::string, std::string_view (valid while the view is), int64_t, uint64_t, double or bool, converted as
  // the tree's get<T> converts; a value of another kind throws the tree's type_error.
  template <typename T>
  T get() const;

  size_t size() const;  // items of an array, members of an object, 1 for a scalar, 0 for null
  // Items of an array (nothing for any other kind).
  class Iterator {
   public:
    Node operator*() const;
    Iterator& operator++();
    bool operator==(const Iterator& o) const;

   private:
    friend class Node;
    Node::Kind kind_ = Node::Kind::Missing;
    const Json* tree_ = nullptr;
    alignas(8) unsigned char fast_[16]{};
  };
  Iterator begin() const;
  Iterator end() const;
  // Members of an object in the tree's order (keys sorted, the last of repeated keys), until f fails.
  Status ForEachMember(const std::function<Status(std::string_view key, const Node& value)>& f) const;

  Json ToJson() const;  // a tree of its own (null for a missing value)

 private:
  friend class Document;
  friend Node Find(const Node& obj, std::string_view key);
  static Node OfFast(const void* element);
  Iterator Edge(bool atEnd) const;
  template <typename T>
  T Number() const;  // get<T> of the arithmetic kinds
  Kind kind_ = Kind::Missing;
  const Json* tree_ = nullptr;
  alignas(8) unsigned char fast_[16]{};  // the fast reader's element
};

template <> std::string Node::get<std::string>() const;
template <> std::string_view Node::get<std::string_view>() const;
template <> int64_t Node::get<int64_t>() const;
template <> uint64_t Node::get<uint64_t>() const;
template <> double Node::get<double>() const;
template <> bool Node::get<bool>() const;

// A reply parsed once and read in place: valid text by the fast reader, whose values live in a reader leased
// for as long as the Document lives; any text it declines by the full parser, with the full parser's value or
// error. Nodes of a Document are valid while it lives.
class Document {
 public:
  static Result<Document> Parse(std::string_view text);
  Document(Document&&) noexcept;
  Document& operator=(Document&&) noexcept;
  ~Document();
  Node Root() const;

 private:
  friend Result<Json> Parse(std::string_view text);
  struct State;
  explicit Document(std::unique_ptr<State> s);
  std::unique_ptr<State> s_;
};

// Member lookup: exact key first, then the first key equal regardless of letter case; nullptr when missing.
const Json* Find(const Json& obj, std::string_view key);
// The same over a view; a missing Node when missing (or obj is no object).
Node Find(const Node& obj, std::string_view key);

// Value readers: a value of another JSON type fails with a decode error naming the field.
Status ReadValue(const Node& v, std::string& out, std::string_view field);
Status ReadValue(const Node& v, int64_t& out, std::string_view field);
Status ReadValue(const Node& v, int& out, std::string_view field);
Status ReadValue(const Node& v, uint64_t& out, std::string_view field);
Status ReadValue(const Node& v, double& out, std::string_view field);
Status ReadValue(const Node& v, bool& out, std::string_view field);
Status ReadValue(const Node& v, Json& out, std::string_view field);

Error TypeError(const Node& v, std::string_view want, std::string_view field);

// Records read themselves through a FromJson(const Node&, T&) -> Status found by lookup.
template <typename T>
concept Decodable = requires(const Node& j, T& t) {
  { FromJson(j, t) } -> std::same_as<Status>;
};

template <Decodable T>
Status ReadValue(const Node& v, T& out, std::string_view field) {
  if (!v.is_object()) return Fail(TypeError(v, "object", field));
  return FromJson(v, out);
}

template <typename T>
Status ReadValue(const Node& v, std::vector<T>& out, std::string_view field) {
  if (!v.is_array()) return Fail(TypeError(v, "array", field));
  out.clear();
  out.reserve(v.size());
  for (const Node item : v) {
    T t{};
    if (!item.is_null())
      if (auto st = ReadValue(item, t, field); !st) return st;
    out.push_back(std::move(t));
  }
  return Ok();
}

template <typename T>
Status ReadValue(const Node& v, std::map<std::string, T>& out, std::string_view field) {
  if (!v.is_object()) return Fail(TypeError(v, "object", field));
  out.clear();
  return v.ForEachMember([&](std::string_view k, const Node& item) -> Status {
    T t{};
    if (!item.is_null())
      if (auto st = ReadValue(item, t, field); !st) return st;
    out.emplace(std::string(k), std::move(t));
    return Ok();
  });
}

// Reads member `key` of obj into out; missing or null leaves out untouched.
template <typename T>
Status Read(const Node& obj, std::string_view key, T& out) {
  if (!obj.is_object()) return Ok();
  const Node m = Find(obj, key);
  if (m.is_null()) return Ok();
  return ReadValue(m, out, key);
}

// Members that may be absent: a missing key or null leaves out empty, so absent and empty stay apart.
template <typename T>
Status ReadOptional(const Node& obj, std::string_view key, std::optional<T>& out) {
  if (!obj.is_object()) return Ok();
  const Node m = Find(obj, key);
  if (m.is_null()) return Ok();
  T v{};
  if (auto st = ReadValue(m, v, key); !st) return st;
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
  auto doc = Document::Parse(text);
  if (!doc) return Fail(doc.error());
  T out{};
  const Node root = doc->Root();
  if (root.is_null()) return out;
  if (auto st = ReadValue(root, out, "value"); !st) return Fail(st.error());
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
