/*
 * Walks byte strings one sequence at a time with utf8PrefixAt, which alone decides what is
 * well-formed. Each function either checks the bytes, decodes them to scalar values (nothing at
 * the first bad sequence), or repairs them with U+FFFD.
 */
#include "base/Utf8.h"

#include <algorithm>

namespace murro {

bool isWellFormedUtf8(std::string_view bytes) {
  for (std::size_t i = 0; i < bytes.size();) {
    auto [n, complete] = utf8PrefixAt(bytes.data() + i, bytes.size() - i);
    if (!complete) return false;
    i += n;
  }
  return true;
}

std::optional<std::u32string> utf8Scalars(std::string_view bytes) {
  std::u32string scalars;
  // Each scalar takes at least one byte, so the byte count bounds the result.
  scalars.reserve(bytes.size());
  for (std::size_t i = 0; i < bytes.size();) {
    auto [n, complete] = utf8PrefixAt(bytes.data() + i, bytes.size() - i);
    if (!complete) return std::nullopt;
    // The lead byte's payload bits, then six from each continuation byte.
    static constexpr unsigned char kLeadMask[] = {0, 0x7F, 0x1F, 0x0F, 0x07};
    // kLeadMask is indexed by sequence length. For E2 82 AC the lead gives 0xE2 & 0x0F = 2, then
    // (2<<6)|0x02 = 0x82, then (0x82<<6)|0x2C = 0x20AC.
    char32_t c = static_cast<unsigned char>(bytes[i]) & kLeadMask[n];
    for (std::size_t k = 1; k < n; ++k) c = (c << 6) | (static_cast<unsigned char>(bytes[i + k]) & 0x3F);
    scalars.push_back(c);
    i += n;
  }
  return scalars;
}

std::string repairedUtf8(std::string_view bytes) {
  std::string text;
  text.reserve(bytes.size());
  std::size_t i = 0;
  while (i < bytes.size()) {
    auto [n, complete] = utf8PrefixAt(bytes.data() + i, bytes.size() - i);
    if (complete) {
      text.append(bytes.substr(i, n));
    } else {
      text.append("\xEF\xBF\xBD");
    }
    // A byte that can lead no sequence reports length 0, so the step is at least one byte. A
    // cut-short sequence skips its whole checked prefix, giving one U+FFFD for it.
    i += std::max<std::size_t>(n, 1);
  }
  return text;
}

}  // namespace murro
