/*
 * Turns one stored SDK error into a notice request for the error-monitoring service. build checks
 * that the configured URL is a plain-ASCII web page URL and that the installed deployment has a
 * notice API key, then sets up a JSON POST whose body payload writes from the error, the app
 * identity and the device.
 */
#include "notices/HoneybadgerRequestBuilder.h"

#include <algorithm>

#include <nlohmann/json.hpp>

#include "app/AppIdentity.h"
#include "app/HostDevice.h"
#include "app/SdkVersion.h"
#include "diagnostics/Tracer.h"
#include "net/AnswerLimits.h"
#include "net/DeploymentSettings.h"
#include "platform/Platform.h"
#include "platform/UrlOpener.h"

namespace murro {
namespace {

// A web page URL in plain ASCII: the notice's request line carries it as it is.
bool isNoticeUrl(const std::string& url) {
  // Any byte of 0x7F or above fails the check, so a URL with a UTF-8 encoded letter such as "é"
  // yields no request.
  return isWebPageUrl(url) &&
         std::all_of(url.begin(), url.end(), [](char c) { return static_cast<unsigned char>(c) < 0x7F; });
}

}  // namespace

std::string HoneybadgerRequestBuilder::payload(const MurroError& error, const std::string& notifierUrl) {
  using json = nlohmann::json;
  const std::string appId = AppIdentity::appId();
  // The app id is added to the class in brackets, so "ParseError" with app id "abc" becomes
  // "ParseError [abc]". The method prefixes the message only when a file is known, so method
  // "load" with "bad header" gives "load:bad header".
  json err = {{"class", error.className + " [" + appId + "]"},
              {"message", error.file.empty() ? error.message : error.method + ":" + error.message},
              {"tags", json::array({"sdkv:" + std::to_string(SdkVersion::number()), "appv:" + AppIdentity::appVersion(),
                                    "app:" + appId})}};
  // A backtrace of one frame is sent only when the error names a file; its line number goes out as
  // a string.
  if (!error.file.empty())
    err["backtrace"] =
        json::array({{{"number", std::to_string(error.line)}, {"file", error.file}, {"method", error.method}}});
  const json body = {{"notifier", {{"name", "Honeybadger Notifier"}, {"url", notifierUrl}, {"version", "1.0.0"}}},
                     {"error", err},
                     {"request",
                      {{"context",
                        {{"user_id", AppIdentity::userId()},
                         {"app_id", appId},
                         {"app_version", AppIdentity::appVersion()},
                         {"ios_version", HostDevice::osVersion()},
                         {"device_type", platform().device->deviceType()}}}}},
                     {"server", json::object()}};
  // Error texts may hold any bytes; the notice must still be valid JSON.
  return body.dump(-1, ' ', false, json::error_handler_t::replace);
}

std::optional<HttpRequest> HoneybadgerRequestBuilder::build(const MurroError& error, const std::string& configURL) {
  if (!isNoticeUrl(configURL)) {
    MURRO_TRACE_ERROR("build(_:configURL:)", "couldn't build url with " + configURL);
    return std::nullopt;
  }
  const auto deployment = installedDeployment();
  // A deployment whose key is empty counts the same as no deployment.
  if (!deployment || deployment->errorNoticeApiKey.empty()) {
    MURRO_TRACE_ERROR("build(_:configURL:)", "No notice API key is configured");
    return std::nullopt;
  }
  HttpRequest request;
  request.method = "POST";
  request.url = configURL;
  request.timeout = std::chrono::seconds(60);
  request.allowPlainHttp = deployment->allowPlainHttp;
  // The answer is capped at kAcknowledgementAnswerBytes.
  request.maxAnswerBytes = kAcknowledgementAnswerBytes;
  request.headers = {{"Content-Type", "application/json"},
                     {"Accept", "application/json"},
                     {"X-API-Key", deployment->errorNoticeApiKey}};
  request.body = payload(error, deployment->errorNotifierUrl);
  return request;
}

}  // namespace murro
