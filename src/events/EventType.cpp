/*
 * Maps each event kind to its number and its description through one table of pairs, which the
 * lookups search in order when they need a description or go from a number back to a kind. A
 * number is the enum's own value, so eventNumber needs no table. The table alone decides which
 * numbers eventTypeFromNumber accepts, and isLogKind picks out four kinds directly.
 */
#include "events/EventType.h"

#include <array>
#include <utility>

namespace murro {
namespace {

// The count must equal the pairs listed, 37 here: more pairs fail to compile, and fewer leave
// zero-filled pairs at the end whose kind is 0 and whose description is null.
constexpr std::array<std::pair<EventType, const char*>, 37> kEventTypes{{
    {EventType::strategySet, "StrategySet"},
    {EventType::started, "Started"},
    {EventType::stopped, "Stopped"},
    {EventType::location, "Location"},
    {EventType::visit, "Visit"},
    {EventType::locationNotAuthorized, "LocationNotAuthorized"},
    {EventType::activity, "Activity"},
    {EventType::notificationSentOld, "NotificationSentOld"},
    {EventType::notificationReceivedOld, "NotificationReceivedOld"},
    {EventType::altimeter, "Altimeter"},
    {EventType::motionManagerMeta, "MotionManagerMeta"},
    {EventType::pedometer, "Pedometer"},
    {EventType::wifi, "WiFi"},
    {EventType::pedometerMeta, "PedometerMeta"},
    {EventType::locationInUseAuthorization, "LocationInUseAuthorization"},
    {EventType::oldEventFileDeleted, "OldEventFileDeleted"},
    {EventType::personalizedPlaceIdentified, "PersonalizedPlaceIdentified"},
    {EventType::filesUploaded, "FilesUploaded"},
    {EventType::personalizedPlaceVisit, "PersonalizedPlaceVisit"},
    {EventType::reverseGeocoding, "ReverseGeocoding"},
    {EventType::demographicData, "DemographicData"},
    {EventType::notificationSent, "NotificationSent"},
    {EventType::notificationReceived, "NotificationReceived"},
    {EventType::notificationCanceled, "NotificationCanceled"},
    {EventType::notificationRefreshed, "NotificationRefreshed"},
    {EventType::notificationBlockedInvalid, "NotificationBlockedInvalid"},
    {EventType::notificationBlockedOptedOut, "NotificationBlockedOptedOut"},
    {EventType::notificationBlockedPermissionDenied, "NotificationBlockedPermissionDenied"},
    {EventType::notificationExpired, "NotificationExpired"},
    {EventType::notificationIntervalsNotSet, "NotificationIntervalsNotSet"},
    {EventType::notificationRefreshIntervalNotSet, "NotificationRefreshIntervalNotSet"},
    {EventType::locationOff, "LocationOff"},
    {EventType::locationDenied, "LocationDenied"},
    {EventType::error, "Error"},
    {EventType::warning, "Warning"},
    {EventType::debug, "Debug"},
    {EventType::fatal, "Fatal"},
}};

}  // namespace

// The enum's value is the file number itself, so location gives 503.
int eventNumber(EventType type) { return static_cast<int>(type); }

const char* eventDescription(EventType type) {
  // A linear pass over the 37 pairs; a kind cast from a number the table lacks gets the empty
  // string.
  for (const auto& [t, d] : kEventTypes)
    if (t == type) return d;
  return "";
}

std::optional<EventType> eventTypeFromNumber(int number) {
  // Only listed numbers come back: 511, in the gap after 510, yields nullopt, as does any number
  // outside the enum.
  for (const auto& [t, d] : kEventTypes)
    if (static_cast<int>(t) == number) return t;
  return std::nullopt;
}

bool isLogKind(EventType type) {
  return type == EventType::error || type == EventType::warning || type == EventType::debug || type == EventType::fatal;
}

}  // namespace murro
