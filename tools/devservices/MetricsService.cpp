#include "MetricsService.h"

#include <set>

#include "ServiceSupport.h"

namespace devservices {

void MetricsService::registerRoutes(httplib::Server& server) {
  // The survey-metrics service: a signed POST of one member per survey, each
  // an object with a numeric "notification_method_id" and at most the three
  // timestamps. Accepted bodies are kept for GET /__metrics; the answer is
  // 201, or the statuses queued with POST /__metrics/answers ("200,500").
  server.Post("/survey/metrics", [this](const httplib::Request& req, httplib::Response& res) {
    if (refused(tokenProblem(req, credentials_, false), res)) return;
    const json body = parseDocument(req.body);
    std::string problem = body.is_object() ? "" : "the body is not a JSON object";
    for (auto it = body.begin(); problem.empty() && body.is_object() && it != body.end(); ++it) {
      const json& member = it.value();
      if (!member.is_object() || !member.contains("notification_method_id") ||
          !member["notification_method_id"].is_number_integer())
        problem = "member " + it.key() + " has no numeric notification_method_id";
      for (auto field = member.begin(); problem.empty() && member.is_object() && field != member.end(); ++field) {
        static const std::set<std::string> kTimes{"partner_notification_sent_utc", "notification_clicked_utc",
                                                  "notification_canceled_utc"};
        if (field.key() == "notification_method_id") continue;
        if (!kTimes.count(field.key()) || !field.value().is_string() || field.value().get<std::string>().size() != 19)
          problem = "member " + it.key() + " has an unexpected " + field.key();
      }
    }
    if (!problem.empty()) return unprocessable(problem, res);
    std::lock_guard<std::mutex> lock(mutex_);
    const int status = nextAnswer(answers_);
    if (status == 201) received_.push_back(body);
    res.status = status;
    res.set_content(json{{"status", status}}.dump(), "application/json");
  });
  server.Get("/__metrics", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    res.set_content(received_.dump(), "application/json");
  });
  server.Post("/__metrics/answers", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    queueAnswers(req, res, answers_);
  });
}

}  // namespace devservices
