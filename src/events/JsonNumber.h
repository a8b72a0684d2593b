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
constexpr std::size_t kMaxJsonDoubleLength = 32;
char* writeJsonDouble(char* p, double value);

}  // namespace murro
