#pragma once
// A request helper that sends nothing: tests derive from it and answer the
// form they care about themselves.
#include "net/HttpRequestHelper.h"

namespace murro::testing {

class HttpRequestHelperStub : public IHttpRequestHelper {
 public:
  void sendRequest(HttpRequest, std::optional<QueryParameters>, SimpleCallback) override {}
  void sendRequest(HttpRequest, std::optional<QueryParameters>, ResponseCallback) override {}
  void sendRequest(HttpRequest, ResponseCallback) override {}
  void sendRequestReportingWithheld(HttpRequest, OutcomeCallback) override {}
  std::optional<std::string> appendQueryStringParameters(const std::string& url, const std::string&,
                                                         const QueryParameters&) override {
    return url;
  }
  std::string createQueryString(const QueryParameters&) override { return {}; }
};

}  // namespace murro::testing
