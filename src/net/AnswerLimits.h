#pragma once
// The longest answer body each kind of request keeps (counted after content
// decoding). Each sits well above the largest answer the service can validly
// give, so a good answer never meets it, and far below what would hurt a
// phone: an answer past it ends the request as a failure (see HttpRequest).
#include <cstddef>

namespace murro {

// A configuration document is refused past 1 MiB anyway.
inline constexpr std::size_t kConfigurationAnswerBytes = 4u << 20;
// Survey availability and test-survey answers.
inline constexpr std::size_t kSurveyAnswerBytes = 8u << 20;
// The active geofence triggers.
inline constexpr std::size_t kTriggersAnswerBytes = 8u << 20;
// Home and work from the place service.
inline constexpr std::size_t kPlacesAnswerBytes = 1u << 20;
// Short acknowledgements: the trigger notify answer, survey metrics, error
// notices and the object store's answer to an upload.
inline constexpr std::size_t kAcknowledgementAnswerBytes = 256u << 10;

}  // namespace murro
