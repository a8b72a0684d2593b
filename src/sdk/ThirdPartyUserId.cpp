#include "sdk/ThirdPartyUserId.h"

#include <algorithm>

#include "app/UserPerceivedLength.h"
#include "base/Utf8.h"
#include "murropellik/murropellik.h"

namespace murro {
namespace {

static_assert(kMaxThirdPartyUserIdBytes == MURRO_MAX_THIRD_PARTY_USER_ID_BYTES);

// U+202A..U+202E (embeddings, overrides, their pop) and U+2066..U+2069
// (isolates, their pop): each reorders the text that follows it.
bool isBidiFormatting(char32_t c) { return (c >= 0x202A && c <= 0x202E) || (c >= 0x2066 && c <= 0x2069); }

}  // namespace

std::optional<ThirdPartyUserIdError::Kind> thirdPartyUserIdProblem(std::string_view id) {
  using Kind = ThirdPartyUserIdError::Kind;
  // Bytes first: the grapheme count below must never run over a huge text.
  if (id.size() > kMaxThirdPartyUserIdBytes) return Kind::ThirdPartyUserIdExceedsMaxLength;
  const auto scalars = utf8Scalars(id);
  if (!scalars || std::any_of(scalars->begin(), scalars->end(),
                              [](char32_t c) { return isControlScalar(c) || isBidiFormatting(c); }))
    return Kind::ThirdPartyUserIdHasInvalidCharacters;
  if (userPerceivedLength(id) > kMaxThirdPartyUserIdCharacters) return Kind::ThirdPartyUserIdExceedsMaxLength;
  return std::nullopt;
}

}  // namespace murro
