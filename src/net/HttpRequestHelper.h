#pragma once
// The one way the SDK talks HTTP. It appends query-string parameters to a
// request its caller prepared, sends nothing while the user is known to be
// outside the United States, refuses plain http unless the deployment allows
// it, logs what goes out and what comes back, and hands the answer back
// either raw or reduced to "data on success, nothing otherwise". Callbacks run
// on the transport's completion thread, never the caller's.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "platform/Http.h"
#include "platform/Platform.h"
#include "platform/PlistValue.h"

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

class IHttpRequestHelper {
 public:
  virtual ~IHttpRequestHelper() = default;
  virtual void sendRequest(HttpRequest request, std::optional<QueryParameters> queryStringParameters,
                           SimpleCallback simpleCallback) = 0;
  virtual void sendRequest(HttpRequest request, std::optional<QueryParameters> queryStringParameters,
                           ResponseCallback callback) = 0;
  virtual void sendRequest(HttpRequest request, ResponseCallback callback) = 0;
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
  std::optional<std::string> appendQueryStringParameters(const std::string& url, const std::string& logSource,
                                                         const QueryParameters& queryStringParameters) override;
  std::string createQueryString(const QueryParameters& parameters) override;

 private:
  HttpRequest appendAppContext(HttpRequest originalRequest, const QueryParameters& parameters);
  void handleRequest(HttpRequest originalRequest, std::optional<QueryParameters> queryStringParameters,
                     SimpleCallback simpleCallback, ResponseCallback callback);
  void sendRequestInner(HttpRequest request, SimpleCallback simpleCallback, ResponseCallback callback);
  static void onComplete(const HttpResponse& response, const HttpRequest& request,
                         const SimpleCallback& simpleCallback);

  const std::string logSource_;
  const std::shared_ptr<IHttpTransport> transport_;
};

}  // namespace murro
