/*
 * Holds one property-list value in a std::variant over eight types, with a constructor from each
 * C++ type, type tests and typed pointer views. Arrays and dictionaries nest PlistValue itself, so
 * a whole property list is one tree. Equality compares the variants, both which alternative is
 * held and its contents.
 */
#pragma once
// A property-list value: what the defaults store, Info.plist and the SDK's
// property-list files hold. Dictionaries keep keys sorted (std::map), which
// also makes encoded files deterministic.
#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <variant>
#include <vector>

#include "base/Date.h"

namespace murro {

// Declared ahead so that PlistArray and PlistDict can hold the class being defined.
class PlistValue;
using PlistArray = std::vector<PlistValue>;
using PlistDict = std::map<std::string, PlistValue>;
using Bytes = std::vector<std::uint8_t>;

class PlistValue {
 public:
  using Storage = std::variant<bool, std::int64_t, double, std::string, Date, Bytes, PlistArray, PlistDict>;

  // A default-built value is an empty dictionary.
  PlistValue() : v_(PlistDict{}) {}
  PlistValue(bool b) : v_(b) {}                            // NOLINT
  // A plain int is widened to the 64-bit alternative. Without this overload a literal such as 5
  // would be ambiguous among bool, int64_t and double.
  PlistValue(int i) : v_(static_cast<std::int64_t>(i)) {}  // NOLINT
  PlistValue(std::int64_t i) : v_(i) {}                    // NOLINT
  PlistValue(double d) : v_(d) {}                          // NOLINT
  // Without this, a string literal would convert to bool, a standard conversion that wins over
  // building a std::string.
  PlistValue(const char* s) : v_(std::string(s)) {}        // NOLINT
  PlistValue(std::string s) : v_(std::move(s)) {}          // NOLINT
  PlistValue(Date d) : v_(d) {}                            // NOLINT
  PlistValue(Bytes b) : v_(std::move(b)) {}                // NOLINT
  PlistValue(PlistArray a) : v_(std::move(a)) {}           // NOLINT
  PlistValue(PlistDict d) : v_(std::move(d)) {}            // NOLINT

  bool isBool() const { return std::holds_alternative<bool>(v_); }
  bool isInteger() const { return std::holds_alternative<std::int64_t>(v_); }
  bool isReal() const { return std::holds_alternative<double>(v_); }
  bool isString() const { return std::holds_alternative<std::string>(v_); }
  bool isDate() const { return std::holds_alternative<Date>(v_); }
  bool isData() const { return std::holds_alternative<Bytes>(v_); }
  bool isArray() const { return std::holds_alternative<PlistArray>(v_); }
  bool isDict() const { return std::holds_alternative<PlistDict>(v_); }

  // Typed views: null when the value holds another type.
  const bool* asBool() const { return std::get_if<bool>(&v_); }
  const std::int64_t* asInteger() const { return std::get_if<std::int64_t>(&v_); }
  const double* asReal() const { return std::get_if<double>(&v_); }
  const std::string* asString() const { return std::get_if<std::string>(&v_); }
  const Date* asDate() const { return std::get_if<Date>(&v_); }
  const Bytes* asData() const { return std::get_if<Bytes>(&v_); }
  const PlistArray* asArray() const { return std::get_if<PlistArray>(&v_); }
  const PlistDict* asDict() const { return std::get_if<PlistDict>(&v_); }
  // Only the containers have mutable views, so nested values can be edited in place. Scalars are
  // changed by assigning a new PlistValue.
  PlistArray* asArray() { return std::get_if<PlistArray>(&v_); }
  PlistDict* asDict() { return std::get_if<PlistDict>(&v_); }

  const Storage& storage() const { return v_; }
  bool operator==(const PlistValue& o) const { return v_ == o.v_; }

 private:
  Storage v_;
};

}  // namespace murro
