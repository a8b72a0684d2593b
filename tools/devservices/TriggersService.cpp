#include "TriggersService.h"

#include <algorithm>
#include <sstream>

#include "ServiceSupport.h"

namespace devservices {

namespace {

// One trigger per place of the --triggers-around file (a JSON array of
// {"lat", "lng"}), appended to the document's own; none when the file is
// unusable. A document that is not an object with a trigger array stays as
// it is, so a test can still serve a broken one.
std::optional<std::string> withPlaceTriggers(const std::string& document, const std::string& placesPath) {
  const json places = parseDocument(readFile(placesPath).value_or(""));
  if (!places.is_array()) return std::nullopt;
  json triggers = json::array();
  for (const json& place : places) {
    if (!place.is_object() || !place.contains("lat") || !place.contains("lng") || !place["lat"].is_number() ||
        !place["lng"].is_number())
      return std::nullopt;
    triggers.push_back({{"id", "place-" + std::to_string(triggers.size() + 1)},
                        {"lat", place["lat"]},
                        {"lng", place["lng"]},
                        {"radius_meters", 150},
                        {"min_dwell_s", 600},
                        {"at_location", true},
                        {"action", "notify+flush"}});
  }
  json merged = parseDocument(document);
  if (!merged.is_object() || (merged.contains("triggers") && !merged["triggers"].is_array())) return document;
  for (json& trigger : triggers) merged["triggers"].push_back(std::move(trigger));
  return merged.dump();
}

}  // namespace

void TriggersService::registerRoutes(httplib::Server& server) {
  // Geofence triggers. The document is served as it is, so a test can hand
  // the SDK a broken one; the one POSTed to /__triggers replaces the file's.
  server.Get("/api/v1/triggers/active", [this](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, credentials_), res)) return;
    if (const std::string problem = coordinateProblem(req); !problem.empty()) return badRequest(problem, res);
    std::optional<std::string> document;
    {
      std::lock_guard<std::mutex> lock(triggersMutex_);
      document = postedTriggers_;
    }
    if (!document)
      document = triggersPath_.empty() ? std::optional<std::string>(R"({"triggers": []})") : readFile(triggersPath_);
    if (!document) {
      res.status = 500;
      res.set_content("cannot read the triggers file\n", "text/plain");
      return;
    }
    if (!placesPath_.empty() && !(document = withPlaceTriggers(*document, placesPath_))) {
      res.status = 500;
      res.set_content("cannot read the places file, a JSON array of {\"lat\", \"lng\"}\n", "text/plain");
      return;
    }
    res.set_content(*document, "application/json");
  });
  server.Post("/__triggers", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(triggersMutex_);
    postedTriggers_ = req.body;
    res.status = 204;
  });

  // A dwell at one or more triggers. Accepted ones are kept for GET
  // /__notifies; the answer is the refresh document, or the body last POSTed
  // to /__notify/answer, verbatim. The token's own parameters (jwt,
  // access_id, user_id) are refused with 401 like everywhere, the rest with
  // 400.
  server.Get("/api/v1/triggers/notify", [this](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, credentials_), res)) return;
    json ids = json::array();
    std::stringstream idList(req.get_param_value("id"));
    for (std::string id; std::getline(idList, id, ',');) ids.push_back(id);
    const std::string idText = req.get_param_value("id");
    if (idText.empty() || idText.back() == ',' ||
        std::any_of(ids.begin(), ids.end(), [](const json& id) { return id.get<std::string>().empty(); }))
      return badRequest("id must be trigger ids separated by commas", res);
    const auto arrival = nonNegativeIntegerParam(req, "arrival_s");
    if (!arrival) return badRequest("arrival_s must be a non-negative integer", res);
    const auto dwell = nonNegativeIntegerParam(req, "dwell_s");
    if (!dwell) return badRequest("dwell_s must be a non-negative integer", res);
    for (const char* name : {"tz", "platform", "app_id"})
      if (req.get_param_value(name).empty()) return badRequest(std::string(name) + " is missing", res);
    if (const std::string problem = coordinateProblem(req); !problem.empty()) return badRequest(problem, res);
    std::lock_guard<std::mutex> lock(notifyMutex_);
    notifies_.push_back({{"ids", ids},
                         {"arrival_s", *arrival},
                         {"dwell_s", *dwell},
                         {"tz", req.get_param_value("tz")},
                         {"lat", *numberParam(req, "lat", 90)},
                         {"lng", *numberParam(req, "lng", 180)},
                         {"user_id", req.get_param_value("user_id")}});
    res.set_content(notifyAnswer_, "application/json");
  });
  server.Get("/__notifies", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(notifyMutex_);
    res.set_content(notifies_.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  server.Post("/__notify/answer", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(notifyMutex_);
    notifyAnswer_ = req.body;
    res.status = 204;
  });
}

}  // namespace devservices
