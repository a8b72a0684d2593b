// The survey service's availability answer, in either format, comes from the
// network. For any bytes: no crash, and a survey that decodes writes back (in
// its own key spelling) to text that decodes to the same survey.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "surveys/SurveyCoding.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto roundTrips = [](const murro::TavloSurvey& survey) {
    auto again = murro::decodeSurvey(murro::encodeSurvey(survey));
    return again.ok() && again.value() == survey;
  };
  if (auto survey = murro::decodeSurvey(text); survey.ok() && !roundTrips(survey.value())) std::abort();
  if (auto list = murro::decodeSurveyList(text); list.ok()) {
    for (const auto& survey : list.value()) {
      if (!roundTrips(survey)) std::abort();
    }
  }
  (void)murro::decodeNoAvailableSurveyResponse(text);
  return 0;
}
