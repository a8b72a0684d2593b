#pragma once
// The authorization and failure handling the three monitoring components
// share. Both run on the component's own queue.
#include <string>

#include "platform/LocationService.h"
#include "sensing/LocationServicesHelper.h"

namespace murro {

// True when the status is "always", and the caller starts monitoring.
// Otherwise asks for "always" when the manager can (the platform answers
// through the delegate's authorization callback), and failing that records
// locationNotAuthorized. Asks at most once per start (`askedThisStart`,
// cleared by the caller when it starts): the answer comes back as another
// authorization change, and asking again on each would never end when the
// user keeps "when in use".
bool isAuthorizedAlwaysOrAsk(LocationAuthorizationStatus status, IPlatformLocationManager& manager,
                             bool& askedThisStart);

// A failed location manager: locationDenied when the user refused (services
// on), locationOff when services are off, nothing for passing failures.
// `source` names the component in the event.
void handleLocationFailure(const ILocationServicesHelper& services, const std::string& source);

// Turns off automatic pausing and turns on background updates, as every
// component asks before monitoring.
void prepareForBackgroundMonitoring(IPlatformLocationManager& manager);

}  // namespace murro
