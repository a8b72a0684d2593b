#pragma once
// UTF-8 checks for text that crosses into property lists and logs, both of
// which hold only well-formed UTF-8.
#include <string>
#include <string_view>

namespace murro {

bool isWellFormedUtf8(std::string_view bytes);
// The bytes as text, each ill-formed subsequence replaced by U+FFFD.
std::string repairedUtf8(std::string_view bytes);

}  // namespace murro
