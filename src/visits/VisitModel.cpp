/*
 * Builds the "VisitModel" object model once, with its Visit, Survey and SurveyNotificationEvent
 * entities and the kind of each attribute, and finds a shipped model by name.
 */
#include "visits/VisitModel.h"

namespace murro {

const ObjectModel& visitModel() {
  using K = AttributeKind;
  // A function-local static, so the model is built on the first call and every call returns the
  // same object. The Visit entity has no isFake attribute.
  static const ObjectModel model{
      "VisitModel",
      {
          {"Visit",
           {{"latitude", K::real},
            {"longitude", K::real},
            {"accuracy", K::real},
            {"type", K::integer},
            {"obfuscated", K::boolean},
            {"precise", K::boolean},
            {"arrivalDate", K::date},
            {"departureDate", K::date},
            {"eventDate", K::date},
            {"correlationId", K::text},
            {"parentCorrelationId", K::text},
            {"visitId", K::text}}},
          {"Survey",
           {{"surveyId", K::text},
            {"surveyAvailable", K::boolean},
            {"surveyDescription", K::text},
            {"surveyUrl", K::text},
            {"surveyTitle", K::text},
            {"projectId", K::text},
            {"lengthOfInterview", K::integer},
            {"thirdPartyUserId", K::text},
            {"inviteExpirationUtcMs", K::integer},
            {"state", K::text},
            {"priority", K::integer},
            {"expirationDateUtcMs", K::integer},
            {"viewedTimestampUtc", K::text}}},
          {"SurveyNotificationEvent", {{"actionId", K::integer}, {"surveyId", K::text}, {"timestamp", K::date}}},
      }};
  return model;
}

// Only the name "VisitModel" matches; any other name gives null.
const ObjectModel* bundledObjectModel(const std::string& name) {
  return name == visitModel().name ? &visitModel() : nullptr;
}

}  // namespace murro
