/*
 * Answers a place-identification request: a request whose token is refused gets 401, and otherwise
 * the uploaded visit lines become the home and work JSON.
 */
#include "PlacesService.h"

#include "ServiceSupport.h"

namespace devservices {

void PlacesService::registerRoutes(httplib::Server& server) {
  server.Post("/personalized_places/identify", [this](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, credentials_), res)) return;
    res.set_content(devservices::identifyPlaces(req.body, localOffset_).dump(), "application/json");
  });
}

}  // namespace devservices
