#pragma once
// The host's id for its user travels in every event line, every signed
// request and the survey service's answers, and lands in logs. So it is
// bounded both in what the host sees (user-perceived characters) and in what
// it costs to carry (bytes: a single character may hold thousands of
// combining marks), and it may hold nothing that changes how a log line or a
// dashboard shows it: no control characters, no bidirectional embeddings,
// overrides or isolates.
#include <cstddef>
#include <optional>
#include <string_view>

#include "murropellik/TavloTypes.h"

namespace murro {

inline constexpr std::size_t kMaxThirdPartyUserIdCharacters = 128;
inline constexpr std::size_t kMaxThirdPartyUserIdBytes = 512;

// None when `id` may be stored; otherwise the error the host is given.
std::optional<ThirdPartyUserIdError::Kind> thirdPartyUserIdProblem(std::string_view id);

}  // namespace murro
