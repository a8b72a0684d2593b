#include "ServiceSupport.h"

#include <charconv>
#include <chrono>
#include <cmath>
#include <fstream>
#include <iterator>
#include <sstream>

#include <openssl/crypto.h>

#include "base/JsonDepth.h"
#include "net/Base64.h"
#include "net/HMacSHA256Murro.h"
#include "net/JWTHelper.h"

namespace devservices {
namespace {

// What this stand-in reads (its answer files, request bodies, tokens) is
// often made hostile on purpose. nlohmann parses without recursing, but
// copies and writes a document one stack frame per level: a survey file of
// 100,000 nested arrays, copied into an answer or written back out, took the
// whole process down. A document nested deeper than any real one reads as
// no JSON at all, so it is served as it is or refused like other garbage.
constexpr int kMaxDocumentDepth = 64;

// A token's life, judged by this machine's real clock.
// - "exp" must not have passed by more than kExpiryLeeway: clocks of devices
//   and servers differ by a few minutes, and a token made a moment ago must
//   not be refused for that.
// - "iat" may lie in the future, however far. A device's clock is its own;
//   the simulator's runs in virtual time moved into the coming week (and on
//   for as many days as it replays), so its tokens are issued days or weeks
//   ahead of this clock. Refusing them buys nothing: only a holder of the
//   secret can mint a token, and what a stolen one is good for is bounded by
//   the next rule.
// - exp - iat must not exceed kLongestLifetime (the SDK issues tokens for an
//   hour): a token that claims a longer life is refused, so no token signed
//   with this key outlives its issue time by more than a day, whatever
//   clock it was issued by.
constexpr std::int64_t kExpiryLeeway = 5 * 60;
constexpr std::int64_t kLongestLifetime = 24 * 60 * 60;

std::string lifeProblem(const json& claims) {
  const auto iat = claims.find("iat");
  const auto exp = claims.find("exp");
  if (iat == claims.end() || exp == claims.end() || !iat->is_number() || !exp->is_number())
    return "token without a numeric issue time (iat) and expiry (exp)";
  const double issued = iat->get<double>(), expires = exp->get<double>();
  if (!(expires >= issued) || expires - issued > static_cast<double>(kLongestLifetime))
    return "token lifetime (exp - iat) is negative or longer than a day";
  const auto now =
      std::chrono::duration_cast<std::chrono::seconds>(std::chrono::system_clock::now().time_since_epoch()).count();
  if (expires < static_cast<double>(now - kExpiryLeeway)) return "token expired";
  return "";
}

// The statuses of a list like "422, 500" for the next answers of a service,
// or none when an item is not a status from 200 to 599: a typo queued as
// status 0 or 5000 would make the answer itself malformed.
std::optional<std::deque<int>> answerStatuses(const std::string& list) {
  std::deque<int> statuses;
  std::stringstream items(list);
  for (std::string item; std::getline(items, item, ',');) {
    const auto first = item.find_first_not_of(" \t\r\n");
    if (first == std::string::npos) continue;
    const auto last = item.find_last_not_of(" \t\r\n");
    int status = 0;
    const char* begin = item.data() + first;
    const char* end = item.data() + last + 1;
    const auto [stop, error] = std::from_chars(begin, end, status);
    if (error != std::errc() || stop != end || status < 200 || status > 599) return std::nullopt;
    statuses.push_back(status);
  }
  return statuses;
}

}  // namespace

json parseDocument(std::string_view text) {
  if (murro::jsonNestsDeeperThan(text, kMaxDocumentDepth)) return json(json::value_t::discarded);
  return json::parse(text, nullptr, false);
}

std::optional<std::string> readFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  return std::string(std::istreambuf_iterator<char>(in), {});
}

// Why the request's token is refused, or empty when it is good: an HS256 JWS
// under the deployment's secret, not expired, the deployment's access id
// beside it, and (where the query names a user: `userInQuery`) the user it
// names the user the query speaks for.
std::string tokenProblem(const httplib::Request& req, const Credentials& credentials, bool userInQuery) {
  const std::optional<std::string>& secret = credentials.secret;
  if (!secret || secret->empty()) return "no key material to verify tokens with (--deployment)";
  if (!req.has_param("jwt")) return "missing token";
  if (req.get_param_value("access_id") != credentials.accessId) return "unknown access id";
  const std::string token = req.get_param_value("jwt");
  const auto first = token.find('.');
  const auto second = first == std::string::npos ? first : token.find('.', first + 1);
  if (second == std::string::npos || token.find('.', second + 1) != std::string::npos) return "malformed token";
  const auto header = murro::base64UrlDecode(token.substr(0, first));
  const auto payload = murro::base64UrlDecode(token.substr(first + 1, second - first - 1));
  if (!header || !payload) return "malformed token";
  const json headerJson = parseDocument(*header);
  if (!headerJson.is_object() || headerJson.value("alg", json()) != "HS256") return "token not signed with HS256";
  murro::HMacSHA256Murro mac(reinterpret_cast<const std::uint8_t*>(secret->data()), secret->size());
  const std::string signingInput = token.substr(0, second);
  const murro::Bytes expected =
      mac.generateSHA256(reinterpret_cast<const std::uint8_t*>(signingInput.data()), signingInput.size());
  const std::string expectedText = murro::JWTHelper::base64Url(std::string(expected.begin(), expected.end()));
  const std::string signature = token.substr(second + 1);
  if (expected.empty() || signature.size() != expectedText.size() ||
      CRYPTO_memcmp(signature.data(), expectedText.data(), signature.size()) != 0)
    return "bad signature";
  const json claims = parseDocument(*payload);
  if (!claims.is_object()) return "malformed token";
  if (std::string problem = lifeProblem(claims); !problem.empty()) return problem;
  if (!claims.contains("user_id") || !claims["user_id"].is_string() || claims["user_id"] == "")
    return "token names no user";
  if (userInQuery && claims["user_id"] != req.get_param_value("user_id"))
    return "token user does not match the request";
  return "";
}

// Answers 401 with the reason when a token was refused; true when it was.
bool refused(const std::string& problem, httplib::Response& res) {
  if (problem.empty()) return false;
  res.status = 401;
  res.set_content(problem + "\n", "text/plain");
  return true;
}

void badRequest(const std::string& problem, httplib::Response& res) {
  res.status = 400;
  res.set_content(problem + "\n", "text/plain");
}

void unprocessable(const std::string& problem, httplib::Response& res) {
  res.status = 422;
  res.set_content(problem + "\n", "text/plain");
}

// A query parameter that must be a finite number within [-limit, limit].
std::optional<double> numberParam(const httplib::Request& req, const char* name, double limit) {
  const std::string text = req.get_param_value(name);
  double value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || !std::isfinite(value) ||
      std::fabs(value) > limit)
    return std::nullopt;
  return value;
}

std::optional<std::int64_t> nonNegativeIntegerParam(const httplib::Request& req, const char* name) {
  const std::string text = req.get_param_value(name);
  std::int64_t value = 0;
  const auto [end, error] = std::from_chars(text.data(), text.data() + text.size(), value);
  if (text.empty() || error != std::errc() || end != text.data() + text.size() || value < 0) return std::nullopt;
  return value;
}

// Why the query's lat and lng are unusable, or empty.
std::string coordinateProblem(const httplib::Request& req) {
  if (!numberParam(req, "lat", 90)) return "lat is missing or not a latitude";
  if (!numberParam(req, "lng", 180)) return "lng is missing or not a longitude";
  return "";
}

// Queues the statuses of a control request's body, or answers 400.
void queueAnswers(const httplib::Request& req, httplib::Response& res, std::deque<int>& queue) {
  const auto statuses = answerStatuses(req.body);
  if (!statuses) return badRequest("the body must be statuses from 200 to 599 separated by commas", res);
  queue.insert(queue.end(), statuses->begin(), statuses->end());
  res.status = 204;
}

// The status a queue holds for the next answer, else 201 (created).
int nextAnswer(std::deque<int>& queue) {
  if (queue.empty()) return 201;
  const int status = queue.front();
  queue.pop_front();
  return status;
}

std::string queryOf(const httplib::Request& req) {
  const auto question = req.target.find('?');
  return question == std::string::npos ? "" : req.target.substr(question + 1);
}

}  // namespace devservices
