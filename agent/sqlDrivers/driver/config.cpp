/*
 * Checks a configuration record against the fields a driver expects and hands back their values.
 * KindOf finds the kind a value really has, and KindName words it for the errors.
 */
#include "sqlDrivers/driver/driver.h"

#include <fmt/format.h>

namespace sqlDrivers {

std::string_view KindName(Kind k) {
  switch (k) {
    case Kind::Invalid: return "invalid";
    case Kind::Bool: return "bool";
    case Kind::Int: return "int";
    case Kind::Int8: return "int8";
    case Kind::Int16: return "int16";
    case Kind::Int32: return "int32";
    case Kind::Uint: return "uint";
    case Kind::Uint8: return "uint8";
    case Kind::Uint16: return "uint16";
    case Kind::Uint32: return "uint32";
    case Kind::Float32: return "float32";
    case Kind::Float64: return "float64";
    case Kind::String: return "string";
    case Kind::Map: return "map";
    case Kind::Slice: return "slice";
    case Kind::Struct: return "struct";
  }
  return "invalid";
}

// Strings are split off first because ArithmeticKind would take them for an unsigned number:
// std::string is neither floating-point nor signed.
Kind KindOf(const FieldValue& v) {
  return std::visit(
      [](const auto& x) -> Kind {
        using T = std::decay_t<decltype(x)>;
        if constexpr (std::is_same_v<T, std::string>) return Kind::String;
        else return detail::ArithmeticKind<T>();
      },
      v);
}

// The result follows the order of expected, so a caller can index it by spec position. Extra
// fields in the record are ignored, and the first missing or mismatched one ends the check. Kinds
// must match exactly: an int32_t value does not satisfy Kind::Int.
utils::Result<std::vector<FieldValue>> ReadConfigFields(const Config& config, std::span<const FieldSpec> expected) {
  if (config.kind() != Kind::Struct)
    return utils::Failf("config must be a struct, got {}", KindName(config.kind()));
  std::vector<FieldValue> out;
  out.reserve(expected.size());
  for (const auto& spec : expected) {
    const Field* found = nullptr;
    // With duplicate names the first one counts.
    for (const auto& f : config.fields())
      if (f.name == spec.name) { found = &f; break; }
    if (!found) return utils::Failf("field {} not found in config", spec.name);
    if (Kind got = KindOf(found->value); got != spec.kind)
      return utils::Failf("field {} must be of type {}, got {}", spec.name, KindName(spec.kind), KindName(got));
    out.push_back(found->value);
  }
  return out;
}

}  // namespace sqlDrivers
