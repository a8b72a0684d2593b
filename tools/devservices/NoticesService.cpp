#include "NoticesService.h"

#include <algorithm>
#include <cctype>
#include <cstdio>

#include <openssl/crypto.h>

#include "ServiceSupport.h"

namespace devservices {

namespace {

// Why an error notice's body is not one the notice service takes, or empty.
// Members beyond these are let through, as the service does.
std::string noticeProblem(const json& notice) {
  if (!notice.is_object()) return "the body is not a JSON object";
  const auto member = [](const json& parent, const char* name) {
    return parent.is_object() && parent.contains(name) ? parent[name] : json();
  };
  const auto isText = [](const json& value) { return value.is_string(); };
  const auto isNonEmptyText = [](const json& value) { return value.is_string() && !value.get<std::string>().empty(); };

  const json notifier = member(notice, "notifier");
  if (!notifier.is_object()) return "notifier must be an object";
  for (const char* name : {"name", "url", "version"})
    if (!isText(member(notifier, name))) return std::string("notifier.") + name + " must be a string";

  const json error = member(notice, "error");
  if (!error.is_object()) return "error must be an object";
  for (const char* name : {"class", "message"})
    if (!isNonEmptyText(member(error, name))) return std::string("error.") + name + " must be a non-empty string";
  const json tags = member(error, "tags");
  if (!tags.is_array() || !std::all_of(tags.begin(), tags.end(), isText))
    return "error.tags must be an array of strings";
  if (error.contains("backtrace")) {
    const json& backtrace = error["backtrace"];
    if (!backtrace.is_array()) return "error.backtrace must be an array";
    for (std::size_t i = 0; i < backtrace.size(); ++i) {
      const std::string at = "error.backtrace[" + std::to_string(i) + "]";
      if (!backtrace[i].is_object()) return at + " must be an object";
      for (const char* name : {"number", "file", "method"})
        if (!isText(member(backtrace[i], name))) return at + "." + name + " must be a string";
    }
  }

  const json context = member(member(notice, "request"), "context");
  if (!context.is_object()) return "request.context must be an object";
  for (const char* name : {"user_id", "app_id", "app_version", "ios_version", "device_type"})
    if (!isText(member(context, name))) return std::string("request.context.") + name + " must be a string";

  if (!member(notice, "server").is_object()) return "server must be an object";
  return "";
}

// A parameter such as "; charset=utf-8" does not change the media type.
bool isJsonContent(const httplib::Request& req) {
  std::string type = req.get_header_value("Content-Type");
  type = type.substr(0, type.find(';'));
  type.erase(type.find_last_not_of(" \t") + 1);
  type.erase(0, type.find_first_not_of(" \t"));
  std::transform(type.begin(), type.end(), type.begin(), [](unsigned char c) { return std::tolower(c); });
  return type == "application/json";
}

// Compared in constant time, like the token signatures; no key configured
// matches nothing.
bool apiKeyMatches(const httplib::Request& req, const std::string& expected) {
  if (expected.empty() || !req.has_header("X-API-Key")) return false;
  const std::string given = req.get_header_value("X-API-Key");
  return given.size() == expected.size() && CRYPTO_memcmp(given.data(), expected.data(), given.size()) == 0;
}

// A version 4 UUID, as the notice service names what it took in.
std::string noticeId(std::mt19937_64& random) {
  const std::uint64_t high = (random() & 0xFFFFFFFFFFFF0FFFull) | 0x0000000000004000ull;
  const std::uint64_t low = (random() & 0x3FFFFFFFFFFFFFFFull) | 0x8000000000000000ull;
  char text[37];
  std::snprintf(text, sizeof text, "%08x-%04x-%04x-%04x-%012llx", static_cast<unsigned>(high >> 32),
                static_cast<unsigned>((high >> 16) & 0xFFFF), static_cast<unsigned>(high & 0xFFFF),
                static_cast<unsigned>(low >> 48), static_cast<unsigned long long>(low & 0xFFFFFFFFFFFFull));
  return text;
}

}  // namespace

void NoticesService::registerRoutes(httplib::Server& server) {
  // The error-notice service. A notice needs the deployment's API key (no
  // key without --deployment, so every notice is refused), a JSON body and
  // the shape checked by noticeProblem. Taken ones are kept, with the query
  // they came with, for GET /__notices; the answer is 201 with the notice's
  // id, or the statuses queued with POST /__notices/answers ("422,500"). A
  // queued status other than 2xx keeps nothing: the sender must not believe
  // it delivered. Neither the log nor /__notices keeps headers, so the key
  // is written nowhere.
  server.Post("/v1/notices", [this](const httplib::Request& req, httplib::Response& res) {
    if (!apiKeyMatches(req, credentials_.noticeApiKey)) {
      res.status = 401;
      res.set_content("missing or wrong X-API-Key\n", "text/plain");
      return;
    }
    if (!isJsonContent(req)) {
      res.status = 415;
      res.set_content("Content-Type must be application/json\n", "text/plain");
      return;
    }
    const json notice = parseDocument(req.body);
    if (const std::string problem = noticeProblem(notice); !problem.empty()) return unprocessable(problem, res);
    std::lock_guard<std::mutex> lock(mutex_);
    const int status = nextAnswer(answers_);
    res.status = status;
    if (status > 299) {
      res.set_content("queued answer " + std::to_string(status) + "\n", "text/plain");
      return;
    }
    const std::string id = noticeId(random_);
    notices_.push_back({{"id", id}, {"query", queryOf(req)}, {"notice", notice}});
    if (status != 204) res.set_content(json{{"id", id}}.dump(), "application/json");
  });
  server.Get("/__notices", [this](const httplib::Request&, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    res.set_content(notices_.dump(-1, ' ', false, json::error_handler_t::replace), "application/json");
  });
  server.Post("/__notices/answers", [this](const httplib::Request& req, httplib::Response& res) {
    std::lock_guard<std::mutex> lock(mutex_);
    queueAnswers(req, res, answers_);
  });
}

}  // namespace devservices
