#pragma once
// Numbers as the event records print them.
#include <string>

namespace murro {

// Appends the shortest text that reads back as `value` (std::to_chars'
// form), with ".0" added when that text has neither a point nor an exponent
// so the number stays fractional on reading back. False, appending nothing,
// for a non-finite value, which JSON cannot carry.
bool appendJsonDouble(std::string& out, double value);

}  // namespace murro
