#pragma once
// Random identifiers, wanted at every layer (event ids, object names, token
// ids), so they sit at the bottom.
#include <string>

namespace murro {

// Upper-case hyphenated random UUID text.
std::string makeUuidString();

}  // namespace murro
