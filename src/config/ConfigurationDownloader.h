#pragma once
// Pulls the configuration document from the configuration service, with the
// device details the service uses to steer this installation.
#include <functional>
#include <memory>
#include <optional>
#include <string>

#include "net/HttpRequestHelper.h"
#include "net/NetworkHelper.h"
#include "scheduling/Locker.h"

namespace murro {

class IConfigurationDownloader {
 public:
  virtual ~IConfigurationDownloader() = default;
  virtual void sendRequest(const std::string& url, const std::string& appId,
                           std::function<void(std::optional<std::string> data)> onCompletion) = 0;
};

class ConfigurationDownloader final : public IConfigurationDownloader {
 public:
  static constexpr int yes = 1;
  static constexpr int no = 0;

  explicit ConfigurationDownloader(std::shared_ptr<IHttpRequestHelper> httpRequestHelper,
                                   std::shared_ptr<INetworkHelper> networkHelper = std::make_shared<NetworkHelper>());

  void sendRequest(const std::string& url, const std::string& appId,
                   std::function<void(std::optional<std::string> data)> onCompletion) override;

  // The device details sent with every configuration request: "wc", "loc",
  // "model", "isdk", "stop", "pstop", "location_permission", and, with
  // `withIdentity`, "third_party_user_id" (when set) and "app_id".
  static QueryParameters deviceParameters(INetworkHelper& network, bool withIdentity, const std::string& appId);

 private:
  Locker locker_;
  std::shared_ptr<IHttpRequestHelper> httpRequestHelper_;
  std::shared_ptr<INetworkHelper> networkHelper_;
};

// "<configuration service>/ios_configuration", or none without a deployment.
std::optional<std::string> configurationEndpointUrl();

}  // namespace murro
