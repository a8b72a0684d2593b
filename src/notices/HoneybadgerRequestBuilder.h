#pragma once
// One stored SDK error as a notice for the outside error-monitoring service:
// a JSON POST carrying the error, the SDK and app versions and the device's
// context, authenticated with the deployment's API key.
#include <memory>
#include <optional>
#include <string>

#include "diagnostics/MurroError.h"
#include "platform/Http.h"

namespace murro {

class IHoneybadgerRequestBuilder {
 public:
  virtual ~IHoneybadgerRequestBuilder() = default;
  // None (with the error traced) when `configURL` is not a URL.
  virtual std::optional<HttpRequest> build(const MurroError& error, const std::string& configURL) = 0;
};

class HoneybadgerRequestBuilder final : public IHoneybadgerRequestBuilder {
 public:
  // The key and the publisher's address come from the installed deployment
  // at each build; without a deployment there is no key, and no request.
  std::optional<HttpRequest> build(const MurroError& error, const std::string& configURL) override;

  // The notice's body, compact JSON.
  static std::string payload(const MurroError& error, const std::string& notifierUrl);
};

}  // namespace murro
