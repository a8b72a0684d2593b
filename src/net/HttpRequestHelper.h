#pragma once
// The one way the SDK talks HTTP. It appends query-string parameters to a
// request its caller prepared, sends nothing while the user is known to be
// outside the United States, refuses plain http unless the deployment allows
// it, logs what goes out and what comes back, and hands the answer back
// either raw or reduced to "data on success, nothing otherwise". Callbacks run
// on the transport's completion thread, never the caller's - except the one
// form that reports a withheld request, which it does at once.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "base/PlistValue.h"
#include "platform/Http.h"
#include "platform/Platform.h"

namespace murro {

// Parameter name to value; values are sent as their text ("463", "true").
using QueryParameters = PlistDict;

// What the caller of the raw form learns about an HTTP answer.
struct HttpResponseInfo {
  int statusCode = 0;
  HttpHeaders headers;
  std::string url;
};

// The body on success (200, 201 or 204 with data), none otherwise.
using SimpleCallback = std::function<void(std::optional<std::string> data)>;
// The raw outcome: body, HTTP answer (none when there was none) and error text.
using ResponseCallback = std::function<void(std::optional<std::string> data, std::optional<HttpResponseInfo> response,
                                            std::optional<std::string> error)>;

// Every way a request can end, for a caller that must hear about each one.
struct HttpOutcome {
  // The user is known to be outside the United States: nothing went out.
  bool withheld = false;
  HttpResponse response;  // the transport's answer; empty when withheld
};
using OutcomeCallback = std::function<void(HttpOutcome outcome)>;

class IHttpRequestHelper {
 public:
  virtual ~IHttpRequestHelper() = default;
  // The three forms below call nobody back while the user is known to be
  // outside the United States.
  virtual void sendRequest(HttpRequest request, std::optional<QueryParameters> queryStringParameters,
                           SimpleCallback simpleCallback) = 0;
  virtual void sendRequest(HttpRequest request, std::optional<QueryParameters> queryStringParameters,
                           ResponseCallback callback) = 0;
  virtual void sendRequest(HttpRequest request, ResponseCallback callback) = 0;
  // Calls back exactly once: with the transport's answer on its completion
  // thread, or, when the user is known to be outside the United States, at
  // once on the caller's thread with `withheld` set. For callers whose work
  // must end either way (an upload pass that later passes wait for). Logs
  // nothing about the answer: the caller decides what it means.
  virtual void sendRequestReportingWithheld(HttpRequest request, OutcomeCallback callback) = 0;
  // None when the URL cannot be split into components or rebuilt.
  virtual std::optional<std::string> appendQueryStringParameters(const std::string& url, const std::string& logSource,
                                                                 const QueryParameters& queryStringParameters) = 0;
  virtual std::string createQueryString(const QueryParameters& parameters) = 0;
};

class HttpRequestHelper final : public IHttpRequestHelper {
 public:
  // `logSource` names the owner; it labels the helper, not its messages.
  explicit HttpRequestHelper(std::string logSource, std::shared_ptr<IHttpTransport> transport = platform().http);

  const std::string& logSource() const { return logSource_; }

  // "app_id", "user_id", "v", "sdkv" and "p", read afresh on every call.
  static QueryParameters defaultAppContextParameters();

  void sendRequest(HttpRequest request, std::optional<QueryParameters> queryStringParameters,
                   SimpleCallback simpleCallback) override;
  void sendRequest(HttpRequest request, std::optional<QueryParameters> queryStringParameters,
                   ResponseCallback callback) override;
  void sendRequest(HttpRequest request, ResponseCallback callback) override;
  void sendRequestReportingWithheld(HttpRequest request, OutcomeCallback callback) override;
  std::optional<std::string> appendQueryStringParameters(const std::string& url, const std::string& logSource,
                                                         const QueryParameters& queryStringParameters) override;
  std::string createQueryString(const QueryParameters& parameters) override;

  // What the simple form makes of an answer to a request for `url`, logged
  // as the simple form logs it: the body for 200, 201 or 204, none (and the
  // failure logged as an error) otherwise.
  static std::optional<std::string> dataOnSuccess(const HttpResponse& response, const std::string& url);

 private:
  // Exactly one of the callbacks is set.
  struct Callbacks {
    SimpleCallback simple;
    ResponseCallback raw;
    OutcomeCallback outcome;
  };
  HttpRequest appendAppContext(HttpRequest originalRequest, const QueryParameters& parameters);
  void handleRequest(HttpRequest originalRequest, std::optional<QueryParameters> queryStringParameters,
                     Callbacks callbacks);
  void sendRequestInner(HttpRequest request, Callbacks callbacks);

  const std::string logSource_;
  const std::shared_ptr<IHttpTransport> transport_;
};

}  // namespace murro
