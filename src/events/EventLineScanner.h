#pragma once
// Reads one event line with a strict JSON scanner that validates everything
// and keeps only where the wanted values of its "details" lie: building a
// document per line cost more than the rest of a rollover pass. It accepts
// exactly the lines a strict JSON parser accepts, and a key given twice
// counts with its last value, as in a parsed document.
#include <cstddef>
#include <cstdint>
#include <span>
#include <string>
#include <string_view>

namespace murro {

// Where one value lies in the scanned line, which must outlive it.
struct ScannedValue {
  enum class Kind : std::uint8_t { absent, string, number, trueLiteral, falseLiteral, null, container };
  Kind kind = Kind::absent;
  bool escaped = false;         // a string holding a backslash
  const char* begin = nullptr;  // a string's text between its quotes, or a number's token
  const char* end = nullptr;
};

// The slot among the wanted values that a key of "details" fills, or the
// number of slots for a key that is not wanted.
using DetailSlot = std::size_t (*)(std::string_view key);

// True when `line` is one valid JSON object whose (last) "details" is an
// object; `fields` then holds where that object's (last) wanted values lie,
// and is `absent` for those it does not hold.
bool scanEventLine(std::string_view line, std::span<ScannedValue> fields, DetailSlot slotOf);

// The text of a scanned string: its bytes as they stand, or with its escapes
// decoded into `scratch`.
std::string_view scannedText(const ScannedValue& v, std::string& scratch);

// A scanned number, typed as a JSON parser types it: without a fraction or
// exponent, an integer when it fits 64 bits (unsigned when not negative), a
// double otherwise.
struct ScannedNumber {
  enum Type { integer, unsignedInteger, floating } type;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

ScannedNumber scannedNumber(const ScannedValue& v);

}  // namespace murro
