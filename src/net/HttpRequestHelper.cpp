#include "net/HttpRequestHelper.h"

#include <algorithm>
#include <cctype>
#include <charconv>
#include <cmath>

#include "app/AppFlags.h"
#include "app/AppIdentity.h"
#include "app/SdkVersion.h"
#include "base/Utf8.h"
#include "diagnostics/LogExcerpt.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "net/UrlComponents.h"

namespace murro {
namespace {

constexpr const char* kHandleRequest = "handleRequest(originalRequest:queryStringParameters:simpleCallback:callback:)";
constexpr const char* kSendRequestInner = "sendRequestInner(_:simpleCallback:callback:)";
constexpr const char* kOnComplete = "onComplete(_:response:error:request:simpleCallback:)";

// The characters allowed in a URL query, less the seven that would change
// the meaning of a query-string value: "=", "&", "?", ";", ":", "@" and "/".
bool allowedInQueryValue(unsigned char c) {
  if (std::isalnum(c)) return true;
  switch (c) {
    case '!':
    case '$':
    case '\'':
    case '(':
    case ')':
    case '*':
    case '+':
    case ',':
    case '-':
    case '.':
    case '_':
    case '~':
      return true;
    default:
      return false;
  }
}

// None when the text is not valid UTF-8, the one case encoding cannot handle.
std::optional<std::string> percentEncodeQueryValue(const std::string& text) {
  if (!isWellFormedUtf8(text)) return std::nullopt;
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  out.reserve(text.size());
  for (unsigned char c : text) {
    if (allowedInQueryValue(c)) {
      out.push_back(static_cast<char>(c));
    } else {
      out.push_back('%');
      out.push_back(kHex[c >> 4]);
      out.push_back(kHex[c & 0xF]);
    }
  }
  return out;
}

std::string describeDouble(double d) {
  if (std::isnan(d)) return "nan";
  if (std::isinf(d)) return d < 0 ? "-inf" : "inf";
  char buf[64];
  auto [end, ec] = std::to_chars(buf, buf + sizeof buf, d);
  std::string text(buf, end);
  // A whole number still reads as a floating-point number: 2.0, not 2.
  if (text.find_first_of(".e") == std::string::npos) text += ".0";
  return text;
}

// The text a parameter value is sent as. Dates, data and collections have no
// text a service could read back; they come out empty and are left out.
std::string describeValue(const PlistValue& value) {
  if (auto s = value.asString()) return *s;
  if (auto i = value.asInteger()) return std::to_string(*i);
  if (auto b = value.asBool()) return *b ? "true" : "false";
  if (auto d = value.asReal()) return describeDouble(*d);
  return "";
}

std::string lowerScheme(const std::string& url) {
  const auto end = url.find("://");
  if (end == std::string::npos) return "";
  std::string scheme = url.substr(0, end);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  return scheme;
}

// How an optional URL prints: Optional(https://host/path), or nil.
std::string optionalUrlText(const std::string& url) { return url.empty() ? "nil" : "Optional(" + url + ")"; }

// How an optional text prints: Optional("text") with its quotes escaped, or nil.
std::string optionalStringText(const std::optional<std::string>& text) {
  if (!text) return "nil";
  std::string out = "Optional(\"";
  for (char c : *text) {
    if (c == '"' || c == '\\') out.push_back('\\');
    out.push_back(c);
  }
  return out + "\")";
}

}  // namespace

HttpRequestHelper::HttpRequestHelper(std::string logSource, std::shared_ptr<IHttpTransport> transport)
    : logSource_(std::move(logSource)), transport_(std::move(transport)) {}

QueryParameters HttpRequestHelper::defaultAppContextParameters() {
  return QueryParameters{
      {"app_id", AppIdentity::appId()},
      {"user_id", AppIdentity::userId()},
      {"v", AppIdentity::appVersion()},
      {"sdkv", SdkVersion::number()},
      {"p", "1"},
  };
}

std::string HttpRequestHelper::createQueryString(const QueryParameters& parameters) {
  std::string query;
  for (const auto& [key, value] : parameters) {
    const std::string text = describeValue(value);
    std::optional<std::string> encoded = text.empty() ? std::nullopt : percentEncodeQueryValue(text);
    if (!encoded) {
      MURRO_TRACE_ERROR("createQueryString(from:)", "empty value for argument " + key);
      continue;
    }
    if (!query.empty()) query += "&";
    query += key + "=" + *encoded;
  }
  return query;
}

std::optional<std::string> HttpRequestHelper::appendQueryStringParameters(const std::string& url,
                                                                          const std::string& /*logSource*/,
                                                                          const QueryParameters& parameters) {
  if (!hasOnlyUrlCharacters(url)) return std::nullopt;
  const auto hash = url.find('#');
  const std::string fragment = hash == std::string::npos ? "" : url.substr(hash);
  const std::string beforeFragment = url.substr(0, hash);
  const auto question = beforeFragment.find('?');
  const std::string base = beforeFragment.substr(0, question);
  std::string query;
  if (question != std::string::npos) query = beforeFragment.substr(question + 1) + "&";
  query += createQueryString(parameters);
  return base + "?" + query + fragment;
}

HttpRequest HttpRequestHelper::appendAppContext(HttpRequest originalRequest, const QueryParameters& parameters) {
  const char* function = "appendAppContext(_:originalRequest:parameters:)";
  if (originalRequest.url.empty()) {
    MURRO_TRACE_ERROR(function, "Invalid url for url: nil");
    return originalRequest;
  }
  auto url = appendQueryStringParameters(originalRequest.url, logSource_, parameters);
  if (!url) {
    MURRO_TRACE_ERROR(function, "Problems appending app context queryString parameters to url: " + originalRequest.url);
    return originalRequest;
  }
  originalRequest.url = std::move(*url);
  return originalRequest;
}

void HttpRequestHelper::sendRequest(HttpRequest request, std::optional<QueryParameters> queryStringParameters,
                                    SimpleCallback simpleCallback) {
  handleRequest(std::move(request), std::move(queryStringParameters), Callbacks{std::move(simpleCallback), {}, {}});
}

void HttpRequestHelper::sendRequest(HttpRequest request, std::optional<QueryParameters> queryStringParameters,
                                    ResponseCallback callback) {
  handleRequest(std::move(request), std::move(queryStringParameters), Callbacks{{}, std::move(callback), {}});
}

void HttpRequestHelper::sendRequest(HttpRequest request, ResponseCallback callback) {
  handleRequest(std::move(request), std::nullopt, Callbacks{{}, std::move(callback), {}});
}

void HttpRequestHelper::sendRequestReportingWithheld(HttpRequest request, OutcomeCallback callback) {
  handleRequest(std::move(request), std::nullopt, Callbacks{{}, {}, std::move(callback)});
}

void HttpRequestHelper::handleRequest(HttpRequest originalRequest, std::optional<QueryParameters> queryStringParameters,
                                      Callbacks callbacks) {
  HttpRequest request = queryStringParameters ? appendAppContext(std::move(originalRequest), *queryStringParameters)
                                              : std::move(originalRequest);
  if (!request.url.empty()) {
    MURRO_TRACE(kHandleRequest, "Sending request to " + request.url);
  } else {
    MURRO_TRACE_ERROR(kHandleRequest, "BAD URL");
  }
  // Outside the United States nothing is sent, and only a caller that asked
  // to hear about it is called back.
  if (!AppFlags::isUserInUs()) {
    MURRO_TRACE(kHandleRequest, "User not in US, skipping HTTP request.");
    if (callbacks.outcome) callbacks.outcome(HttpOutcome{true, {}});
    return;
  }
  sendRequestInner(std::move(request), std::move(callbacks));
}

void HttpRequestHelper::sendRequestInner(HttpRequest request, Callbacks callbacks) {
  MURRO_TRACE(kSendRequestInner, "Full Request String - " + optionalUrlText(request.url));
  // Plain http would put tokens, ids and keys on the wire in the clear; only a
  // deployment that says so (local services on loopback) may use it. A refused
  // request still goes to the transport, which refuses it without connecting,
  // so the callback arrives on the completion thread like any other failure.
  std::optional<std::string> refusal;
  if (lowerScheme(request.url) == "http") {
    auto deployment = installedDeployment();
    request.allowPlainHttp = deployment && deployment->allowPlainHttp;
    if (!request.allowPlainHttp) {
      refusal = "Refusing plain http request to " + request.url + ": the deployment does not allow plain http";
      MURRO_TRACE_ERROR(kSendRequestInner, *refusal);
    }
  }
  std::string url = request.url;
  transport_->send(std::move(request),
                   [url = std::move(url), refusal, callbacks = std::move(callbacks)](HttpResponse response) {
                     if (refusal) response.error = refusal;
                     if (callbacks.simple) {
                       callbacks.simple(dataOnSuccess(response, url));
                     } else if (callbacks.raw) {
                       std::optional<HttpResponseInfo> info;
                       if (response.status) info = HttpResponseInfo{*response.status, response.headers, url};
                       callbacks.raw(std::move(response.body), std::move(info), std::move(response.error));
                     } else if (callbacks.outcome) {
                       callbacks.outcome(HttpOutcome{false, std::move(response)});
                     }
                   });
}

std::optional<std::string> HttpRequestHelper::dataOnSuccess(const HttpResponse& response, const std::string& url) {
  if (!response.status) {
    MURRO_TRACE_ERROR(kOnComplete, "Received non-HTTP response.");
    // Why (a refused connection, an answer past its size limit) is worth
    // a line of its own in the trace.
    if (response.error)
      MURRO_TRACE(kOnComplete, "No answer for " + (url.empty() ? std::string("nil") : url) + ": " + *response.error);
    return std::nullopt;
  }
  const int status = *response.status;
  if (response.body && (status == 200 || status == 201 || status == 204)) {
    MURRO_TRACE(kOnComplete, "Received HTTP " + std::to_string(status) + ".");
    return response.body;
  }
  PlistDict details{{"statusCode", std::to_string(status)}};
  if (response.error) details["errorDescription"] = *response.error;
  if (!url.empty()) details["url"] = url;
  if (!response.body) {
    details["data"] = "nil";
  } else if (isWellFormedUtf8(*response.body)) {
    // The service's words, but only their start: an error page can be any size.
    details["data"] = excerptForLog(*response.body);
  }
  MURRO_TRACE_ERROR(kOnComplete, Tracer::toJSON(PlistValue(details)));
  MURRO_TRACE(kOnComplete, "Error. Received " + std::to_string(status) + " (" + optionalStringText(response.error) +
                               ") for url " +
                               optionalStringText(url.empty() ? std::nullopt : std::optional<std::string>(url)));
  return std::nullopt;
}

}  // namespace murro
