#pragma once
// Counts user-perceived characters of UTF-8 text: a base character with its
// combining marks, variation selectors, emoji modifiers and zero-width-joiner
// sequences counts once, a flag (two regional indicators) counts once, and
// "\r\n" counts once. Limits the host sees ("at most 128 characters") are in
// these units, not bytes or code points. Invalid bytes count one each.
#include <cstddef>
#include <string_view>

namespace murro {

std::size_t userPerceivedLength(std::string_view utf8);

}  // namespace murro
