#pragma once
// Numbers as the event records print them.
#include <cstddef>
#include <string>

namespace murro {

// Appends the shortest text that reads back as `value` (std::to_chars'
// form), with ".0" added when that text has neither a point nor an exponent
// so the number stays fractional on reading back. False, appending nothing,
// for a non-finite value, which JSON cannot carry.
bool appendJsonDouble(std::string& out, double value);

// The same text written at `p`, which must have room for
// kMaxJsonDoubleLength characters; the end of the text, or null (nothing
// written) for a non-finite value. For writers that keep their own cursor.
// The room is more than the longest text (24 characters): digits are moved
// in whole blocks, and bytes past the end may be overwritten.
constexpr std::size_t kMaxJsonDoubleLength = 40;
char* writeJsonDouble(char* p, double value);

}  // namespace murro
