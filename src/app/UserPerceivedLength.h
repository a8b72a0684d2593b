#pragma once
// Counts user-perceived characters of UTF-8 text: the extended grapheme
// clusters of ICU's character break iterator. A base character with its
// marks (Thai vowels and tones, Indic vowel signs and viramas), a Hangul
// syllable written as jamo, an emoji with its modifiers and zero-width-joiner
// sequence, a flag (two regional indicators) and "\r\n" each count once.
// Limits the host sees ("at most 128 characters") are in these units, not
// bytes or code points. Each byte that is not part of well-formed UTF-8
// counts one, as a U+FFFD would.
#include <cstddef>
#include <string_view>

namespace murro {

std::size_t userPerceivedLength(std::string_view utf8);

}  // namespace murro
