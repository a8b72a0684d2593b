#pragma once
// What the stand-in services share: reading the documents they are handed
// (often hostile on purpose), checking the tokens requests are signed with,
// and the short plain-text refusals they answer with.
#include <httplib.h>

#include <cstdint>
#include <deque>
#include <optional>
#include <string>
#include <string_view>

#include <nlohmann/json.hpp>

namespace devservices {

using nlohmann::json;

// The key material of --deployment. Without a deployment there is no
// secret, every signed request is refused, and so is every notice.
struct Credentials {
  std::optional<std::string> secret;
  std::string accessId;
  std::string noticeApiKey;  // a secret: never printed, and no answer repeats it
};

// A document nested too deeply reads as discarded, like any other garbage.
json parseDocument(std::string_view text);

std::optional<std::string> readFile(const std::string& path);

// Why the request's token is refused, or empty when it is good. Where the
// query names a user (`userInQuery`), the token must speak for that user.
std::string tokenProblem(const httplib::Request& req, const Credentials& credentials, bool userInQuery = true);

// Answers 401 with the reason when a token was refused; true when it was.
bool refused(const std::string& problem, httplib::Response& res);
void badRequest(const std::string& problem, httplib::Response& res);
void unprocessable(const std::string& problem, httplib::Response& res);

// A query parameter that must be a finite number within [-limit, limit].
std::optional<double> numberParam(const httplib::Request& req, const char* name, double limit);
std::optional<std::int64_t> nonNegativeIntegerParam(const httplib::Request& req, const char* name);
// Why the query's lat and lng are unusable, or empty.
std::string coordinateProblem(const httplib::Request& req);

// Queues the statuses of a control request's body ("422, 500") for a
// service's next answers, or answers 400.
void queueAnswers(const httplib::Request& req, httplib::Response& res, std::deque<int>& queue);
// The status a queue holds for the next answer, else 201 (created).
int nextAnswer(std::deque<int>& queue);

// The query string of a request, without its '?'.
std::string queryOf(const httplib::Request& req);

template <class Handler>
void onAnyMethod(httplib::Server& server, const std::string& pattern, Handler handler) {
  server.Get(pattern, handler);
  server.Post(pattern, handler);
  server.Put(pattern, handler);
  server.Delete(pattern, handler);
  server.Patch(pattern, handler);
  server.Options(pattern, handler);
}

}  // namespace devservices
