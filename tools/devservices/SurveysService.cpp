#include "SurveysService.h"

#include <cstdio>
#include <fstream>

#include "ServiceSupport.h"

namespace devservices {

void SurveysService::registerRoutes(httplib::Server& server) {
  // The survey service's availability answer, read afresh from the file on
  // every request so a test can change it between requests. An array holds
  // the waiting surveys: the multiple format answers all of them, the single
  // format the first one marked available (or that none is available).
  // Anything else is served as it is, to give the SDK a broken answer.
  server.Get("/v1/survey_availability", [this](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, credentials_, false), res)) return;
    const auto text = surveysPath_.empty() ? std::optional<std::string>("[]") : readFile(surveysPath_);
    if (!text) {
      res.status = 500;
      res.set_content("cannot read the surveys file\n", "text/plain");
      return;
    }
    const json surveys = parseDocument(*text);
    if (!surveys.is_array()) {
      res.set_content(*text, "application/json");
      return;
    }
    if (req.get_param_value("multi") == "true") {
      res.set_content(surveys.dump(), "application/json");
      return;
    }
    json answer = json{{"survey_available", false}, {"survey_url", nullptr}};
    if (!surveys.empty()) {
      answer = surveys.front();
      if (answer.is_object()) answer["survey_available"] = true;
    }
    res.set_content(answer.dump(), "application/json");
  });

  // Test surveys: a signed request (its form body names the user) adds one
  // survey to those waiting, so the next availability answer carries it.
  server.Post("/api/v1/test_survey", [this](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, credentials_), res)) return;
    std::lock_guard<std::mutex> lock(mutex_);
    const std::string id = "test-" + std::to_string(++testSurveys_);
    if (!surveysPath_.empty()) {
      json surveys = parseDocument(readFile(surveysPath_).value_or("[]"));
      if (!surveys.is_array()) surveys = json::array();
      surveys.push_back({{"survey_id", id},
                         {"survey_description", "A test survey"},
                         {"survey_url", "https://surveys.example/test/" + id},
                         {"survey_title", "Test survey"},
                         {"project_id", "test"},
                         {"length_of_interview", 1},
                         {"third_party_user_id", ""},
                         {"priority", 1}});
      const std::string temp = surveysPath_ + ".tmp";
      std::ofstream(temp, std::ios::binary | std::ios::trunc) << surveys.dump();
      std::rename(temp.c_str(), surveysPath_.c_str());
    }
    res.set_content(json{{"created", id}}.dump(), "application/json");
  });
}

}  // namespace devservices
