/*
 * Fetches the configuration document with a GET that carries the device's details as query
 * parameters. sendRequest builds those parameters through deviceParameters and checks the URL. It
 * then sets a 60-second timeout, an answer size cap and a redirect policy, tells activity
 * observers the pull started, and hands the request to the injected HTTP helper. The caller's
 * completion receives the body, or nothing when the helper delivers none; URL failures are only
 * traced. configurationEndpointUrl derives the address from the installed deployment.
 */
#include "config/ConfigurationDownloader.h"

#include "app/AppFlags.h"
#include "app/AppIdentity.h"
#include "app/HostDevice.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "net/AnswerLimits.h"
#include "net/DeploymentSettings.h"
#include "net/UrlComponents.h"

namespace murro {
namespace {

// Function label on every trace this file writes.
constexpr const char* kSendFunction = "sendRequest(url:appId:onCompletion:)";

// Each failure is written both as a recorded error and as an ordinary trace under the same label.
void recordAndTrace(const std::string& text) {
  MURRO_TRACE_ERROR(kSendFunction, text);
  MURRO_TRACE(kSendFunction, text);
}

// A value beyond the two handled cases falls through to "Unknown".
std::string locationPermission() {
  switch (platform().location->accuracyAuthorization()) {
    case AccuracyAuthorization::fullAccuracy:
      return "Precise";
    case AccuracyAuthorization::reducedAccuracy:
      return "Approximate";
  }
  return "Unknown";
}

}  // namespace

// For a service base B the result is B + "/ios_configuration"; no deployment, or an empty base,
// gives none.
std::optional<std::string> configurationEndpointUrl() {
  auto deployment = installedDeployment();
  if (!deployment || deployment->configurationServiceUrl.empty()) return std::nullopt;
  // Deployment base URLs come without a trailing slash.
  return deployment->configurationServiceUrl + "/ios_configuration";
}

ConfigurationDownloader::ConfigurationDownloader(std::shared_ptr<IHttpRequestHelper> httpRequestHelper,
                                                 std::shared_ptr<INetworkHelper> networkHelper)
    : httpRequestHelper_(std::move(httpRequestHelper)), networkHelper_(std::move(networkHelper)) {}

QueryParameters ConfigurationDownloader::deviceParameters(INetworkHelper& network, bool withIdentity,
                                                          const std::string& appId) {
  QueryParameters p = HttpRequestHelper::defaultAppContextParameters();
  // yes and no are 1 and 0, so every switch here goes out as a number.
  p["wc"] = network.isConnectedToWifi() ? yes : no;
  p["loc"] = platform().location->locationServicesEnabled() ? 1 : 0;
  p["model"] = HostDevice::modelIdentifier();
  p["isdk"] = HostDevice::osVersion();
  p["stop"] = AppFlags::sdkStarted() ? 1 : 0;
  p["pstop"] = AppFlags::permanentlyStopped() ? 1 : 0;
  p["location_permission"] = locationPermission();
  if (withIdentity) {
    const std::string thirdParty = AppIdentity::thirdPartyUserId();
    // An empty third-party id is left out rather than sent empty.
    if (!thirdParty.empty()) p["third_party_user_id"] = thirdParty;
    p["app_id"] = appId;
  }
  return p;
}

void ConfigurationDownloader::sendRequest(const std::string& url, const std::string& appId,
                                          std::function<void(std::optional<std::string> data)> onCompletion) {
  QueryParameters parameters = deviceParameters(*networkHelper_, true, appId);
  const auto components = UrlComponents::parse(url);
  // These early returns never call onCompletion and never signal that a pull started.
  if (!components) {
    recordAndTrace("Could not create components from URL");
    return;
  }
  // A URL can be well formed and still name nothing to pull from (another
  // scheme, no host); the transport must never be handed one.
  auto requestUrl = components->requestUrl();
  if (!requestUrl) {
    recordAndTrace("could not fetch URL of components");
    return;
  }
  HttpRequest request;
  request.method = "GET";
  request.url = std::move(*requestUrl);
  request.timeout = std::chrono::seconds(60);
  request.maxAnswerBytes = kConfigurationAnswerBytes;
  // The configuration request carries no key or token, so a CDN's redirect
  // to another host may be followed.
  request.redirects = RedirectPolicy::anyOrigin;
  MURRO_TRACE(kSendFunction, "Downloading configuration from " + request.url);
  notifySdkActivity([](ISdkActivityObserver& o) { o.configurationPullStarted(); });
  httpRequestHelper_->sendRequest(
      std::move(request), parameters,
      SimpleCallback([onCompletion = std::move(onCompletion)](std::optional<std::string> data) {
        if (data) {
          onCompletion(std::move(data));
          return;
        }
        // The caller is told there is nothing before the failure is traced.
        onCompletion(std::nullopt);
        recordAndTrace("Failure Downloading Configuration.");
      }));
}

}  // namespace murro
