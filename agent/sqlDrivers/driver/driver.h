#pragma once
// The catalogue database driver interface: pick by name, fill from the importer's configuration record,
// connect, then run complete query texts whose open cursor goes to a row handler.
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>
#include <variant>
#include <vector>

#include "utils/error.h"
#include "utils/times.h"

namespace sqlDrivers {

// ---- Configuration records -------------------------------------------------------------------------------

// The kind of a configuration value, named as the errors print it ("int" is the plain signed 64-bit integer).
enum class Kind {
  Invalid, Bool, Int, Int8, Int16, Int32, Uint, Uint8, Uint16, Uint32, Float32, Float64,
  String, Map, Slice, Struct,
};
std::string_view KindName(Kind k);

// The value of one field of a record; each alternative has its own kind.
using FieldValue = std::variant<std::string, bool, int64_t, int32_t, int16_t, int8_t, uint64_t, uint32_t,
                                uint16_t, uint8_t, double, float>;
Kind KindOf(const FieldValue& v);

struct Field {
  std::string name;
  FieldValue value;
};
using Fields = std::vector<Field>;

// A configuration record lists its fields by name through a free function found by argument lookup:
//   sqlDrivers::Fields ConfigFields(const MyConfig& c) { return {{"DatabaseHost", c.DatabaseHost}, ...}; }
template <typename T>
concept Record = requires(const T& t) {
  { ConfigFields(t) } -> std::convertible_to<Fields>;
};

namespace detail {
template <typename T> constexpr Kind ArithmeticKind() {
  if constexpr (std::is_same_v<T, bool>) return Kind::Bool;
  else if constexpr (std::is_floating_point_v<T>) return sizeof(T) == 4 ? Kind::Float32 : Kind::Float64;
  else if constexpr (std::is_signed_v<T>) {
    if constexpr (sizeof(T) == 8) return Kind::Int;
    else if constexpr (sizeof(T) == 4) return Kind::Int32;
    else if constexpr (sizeof(T) == 2) return Kind::Int16;
    else return Kind::Int8;
  } else {
    if constexpr (sizeof(T) == 8) return Kind::Uint;
    else if constexpr (sizeof(T) == 4) return Kind::Uint32;
    else if constexpr (sizeof(T) == 2) return Kind::Uint16;
    else return Kind::Uint8;
  }
}
}  // namespace detail

// The argument of Setup: any value. A record (by value or through a pointer) lists its fields; every other
// value only has a kind, which the error names. A null pointer or a default Config is the kind "invalid".
class Config {
 public:
  Config() = default;
  Config(std::nullptr_t) {}
  template <Record T>
  Config(const T& record) : kind_(Kind::Struct), fields_(ConfigFields(record)) {}
  // A pointer is followed to the value it points at.
  template <typename T>
  Config(const T* p) : Config(p ? Config(*p) : Config()) {}
  template <typename T>
  Config(T* p) : Config(static_cast<const T*>(p)) {}
  Config(const std::string&) : kind_(Kind::String) {}
  Config(std::string_view) : kind_(Kind::String) {}
  Config(const char*) : kind_(Kind::String) {}
  template <typename T>
    requires std::is_arithmetic_v<T>
  Config(T) : kind_(detail::ArithmeticKind<T>()) {}
  template <typename K, typename V>
  Config(const std::map<K, V>&) : kind_(Kind::Map) {}
  template <typename V>
  Config(const std::vector<V>&) : kind_(Kind::Slice) {}

  Kind kind() const { return kind_; }
  const Fields& fields() const { return fields_; }

 private:
  Kind kind_ = Kind::Invalid;
  Fields fields_;
};

// One field a driver expects.
struct FieldSpec {
  std::string_view name;
  Kind kind;
};

// Checks config against the expected fields and returns their values in the order of `expected`:
// "config must be a struct, got %v", "field %s not found in config", "field %s must be of type %v, got %v".
utils::Result<std::vector<FieldValue>> ReadConfigFields(const Config& config, std::span<const FieldSpec> expected);

// ---- Result cursors ---------------------------------------------------------------------------------------

// How a column's cells are held: Binary and the two UUID kinds hold raw bytes, everything else the value's text.
enum class ColumnType {
  Text, Integer, Float, Bool, Time,
  Binary,
  Guid,         // 16 bytes in RFC 4122 order (PostgreSQL uuid), shown in lower case
  GuidMixed,    // 16 bytes as SQL Server sends them (first three groups little-endian), shown as SQL Server does
};

struct Column {
  std::string name;
  ColumnType type = ColumnType::Text;
};

using Cell = std::optional<std::string>;  // nullopt is SQL NULL
using Row = std::vector<Cell>;

// An open result cursor: Next() walks the rows, the readers convert a cell of the current row. A NULL cell
// fails every reader but the optional ones.
class Rows {
 public:
  virtual ~Rows() = default;

  // Advances to the next row; false at the end or when iterating failed (see Err).
  bool Next();
  // The failure met while iterating, if any.
  utils::Status Err() const { return err_ ? utils::Status(std::unexpected(*err_)) : utils::Ok(); }
  const std::vector<Column>& Columns() const { return columns_; }
  // Releases the cursor; safe to call more than once. Query calls it whatever the handler did.
  virtual void Close() = 0;

  bool IsNull(int col) const;
  utils::Result<std::string> String(int col) const;
  utils::Result<std::optional<std::string>> NullString(int col) const;
  utils::Result<int64_t> Int64(int col) const;
  utils::Result<int32_t> Int32(int col) const;
  utils::Result<uint64_t> Uint64(int col) const;  // a negative value fails
  utils::Result<double> Float64(int col) const;
  utils::Result<bool> Bool(int col) const;
  utils::Result<std::string> Bytes(int col) const;  // raw bytes (UUIDs as their 16 bytes)
  // A date-time cell; a value without an offset is taken as UTC wall-clock time.
  utils::Result<utils::ZonedTime> Time(int col) const;

  // Reads the current row's columns from the first on, one per argument, stopping at the first failure.
  // Supported: std::string, int64_t, int32_t, uint64_t, double, bool, utils::ZonedTime, std::vector<uint8_t>
  // (raw bytes), and std::optional of each (nullopt for NULL).
  template <typename... T>
  utils::Status Scan(T&... out) const {
    int col = 0;
    utils::Status st = utils::Ok();
    ((st ? (st = ScanOne(col++, out), 0) : 0), ...);
    return st;
  }

 protected:
  // Fills row with the next row's cells; false at the end. Called only while no failure has been met.
  virtual utils::Result<bool> Fetch(Row& row) = 0;
  std::vector<Column> columns_;

 private:
  const Cell* CellAt(int col, utils::Error& err) const;
  utils::Error ScanError(int col, const std::string& what) const;

  utils::Status ScanOne(int col, std::string& v) const { return Assign(String(col), v); }
  utils::Status ScanOne(int col, int64_t& v) const { return Assign(Int64(col), v); }
  utils::Status ScanOne(int col, int32_t& v) const { return Assign(Int32(col), v); }
  utils::Status ScanOne(int col, uint64_t& v) const { return Assign(Uint64(col), v); }
  utils::Status ScanOne(int col, double& v) const { return Assign(Float64(col), v); }
  utils::Status ScanOne(int col, bool& v) const { return Assign(Bool(col), v); }
  utils::Status ScanOne(int col, utils::ZonedTime& v) const { return Assign(Time(col), v); }
  utils::Status ScanOne(int col, std::vector<uint8_t>& v) const {
    auto b = Bytes(col);
    if (!b) return std::unexpected(b.error());
    v.assign(b->begin(), b->end());
    return utils::Ok();
  }
  template <typename T>
  utils::Status ScanOne(int col, std::optional<T>& v) const {
    if (IsNull(col)) {
      v.reset();
      return utils::Ok();
    }
    T inner{};
    auto st = ScanOne(col, inner);
    if (st) v = std::move(inner);
    return st;
  }
  template <typename T>
  static utils::Status Assign(utils::Result<T> r, T& v) {
    if (!r) return std::unexpected(r.error());
    v = std::move(*r);
    return utils::Ok();
  }

  Row row_;
  bool started_ = false, done_ = false;
  std::optional<utils::Error> err_;
};

// A row handler: reads the rows of the open cursor itself and returns an error to stop the query with it.
using RowHandler = std::function<utils::Status(Rows&)>;

// ---- The driver interface ---------------------------------------------------------------------------------

class SQLDriver {
 public:
  virtual ~SQLDriver() = default;
  // Opens and checks the database connection from the values given to Setup.
  virtual utils::Status Connect() = 0;
  // Runs one complete query text (no bind arguments) and hands the open cursor to handler. Returns the query's
  // error, else the handler's error, else the cursor's own error; the cursor is closed in every case.
  virtual utils::Status Query(const std::string& query, const RowHandler& handler) = 0;
  // Takes the connection values from the importer's configuration record.
  virtual utils::Status Setup(const Config& config) = 0;
};

// The shared end of Query: runs handler on an opened cursor and applies the error rules above.
utils::Status RunHandler(Rows& rows, const RowHandler& handler);

}  // namespace sqlDrivers
