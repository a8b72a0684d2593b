#pragma once
// The closed list of event kinds. Numbers and descriptions are part of the
// event-file format and never change.
#include <optional>
#include <string>

namespace murro {

enum class EventType : int {
  strategySet = 500,
  started = 501,
  stopped = 502,
  location = 503,
  visit = 504,
  locationNotAuthorized = 505,
  activity = 506,
  notificationSentOld = 507,
  notificationReceivedOld = 508,
  altimeter = 509,
  motionManagerMeta = 510,
  pedometer = 516,
  wifi = 517,
  pedometerMeta = 523,
  locationInUseAuthorization = 530,
  oldEventFileDeleted = 531,
  personalizedPlaceIdentified = 532,
  filesUploaded = 533,
  personalizedPlaceVisit = 535,
  reverseGeocoding = 537,
  demographicData = 538,
  notificationSent = 701,
  notificationReceived = 702,
  notificationCanceled = 703,
  notificationRefreshed = 704,
  notificationBlockedInvalid = 705,
  notificationBlockedOptedOut = 706,
  notificationBlockedPermissionDenied = 707,
  notificationExpired = 708,
  notificationIntervalsNotSet = 709,
  notificationRefreshIntervalNotSet = 710,
  locationOff = 1000,
  locationDenied = 1001,
  error = 5001,
  warning = 5002,
  debug = 5003,
  fatal = 6666,
};

int eventNumber(EventType type);
const char* eventDescription(EventType type);
std::optional<EventType> eventTypeFromNumber(int number);
// error, warning, debug and fatal are log kinds; every other kind is data.
bool isLogKind(EventType type);

}  // namespace murro
