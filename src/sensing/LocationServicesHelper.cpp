/*
 * Answers authorization and location-services questions by forwarding to the injected location
 * service or, when none was given, to the installed platform's service, which is looked up again
 * on every call.
 */
#include "sensing/LocationServicesHelper.h"

#include "platform/Platform.h"

namespace murro {

LocationServicesHelper::LocationServicesHelper(std::shared_ptr<ILocationService> service)
    : service_(std::move(service)) {}

ILocationService& LocationServicesHelper::service() const { return service_ ? *service_ : *platform().location; }

LocationAuthorizationStatus LocationServicesHelper::locationAuthorizationStatus() const {
  return service().authorizationStatus();
}

bool LocationServicesHelper::locationServicesEnabled() const { return service().locationServicesEnabled(); }

}  // namespace murro
