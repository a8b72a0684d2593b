#pragma once
// POST /personalized_places/identify: home and work from the visits a
// signed request uploads.
#include <httplib.h>

#include "PlaceIdentifier.h"
#include "ServiceSupport.h"

namespace devservices {

class PlacesService {
 public:
  PlacesService(const Credentials& credentials, LocalOffset localOffset)
      : credentials_(credentials), localOffset_(std::move(localOffset)) {}
  void registerRoutes(httplib::Server& server);

 private:
  const Credentials& credentials_;
  const LocalOffset localOffset_;
};

}  // namespace devservices
