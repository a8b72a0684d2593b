#include "surveys/WebPageRedirector.h"

#include <algorithm>
#include <cctype>

#include "diagnostics/Tracer.h"
#include "platform/Platform.h"

namespace murro {
namespace {

bool startsWithNoCase(const std::string& text, const std::string& prefix) {
  return text.size() >= prefix.size() &&
         std::equal(prefix.begin(), prefix.end(), text.begin(),
                    [](char expected, char actual) { return std::tolower(static_cast<unsigned char>(actual)) == expected; });
}

}  // namespace

UIApplicationWrapper::UIApplicationWrapper(std::shared_ptr<IUrlOpener> opener) : opener_(std::move(opener)) {}

void UIApplicationWrapper::openURL(const std::string& url, std::function<void(bool)> completion) {
  if (!opener_) {
    completion(false);
    return;
  }
  opener_->open(url, std::move(completion));
}

bool WebPageRedirector::isWebUrl(const std::string& url) {
  std::string rest;
  if (startsWithNoCase(url, "https://")) {
    rest = url.substr(8);
  } else if (startsWithNoCase(url, "http://")) {
    rest = url.substr(7);
  } else {
    return false;
  }
  const std::string host = rest.substr(0, rest.find_first_of("/?#"));
  if (host.empty()) return false;
  return std::none_of(url.begin(), url.end(), [](char c) {
    const auto u = static_cast<unsigned char>(c);
    return u <= 0x20 || u == 0x7F;
  });
}

void WebPageRedirector::redirect(std::shared_ptr<IUIApplication> application, const std::string& url) {
  if (!isWebUrl(url)) {
    MURRO_TRACE_ERROR("redirect(_:url:)", "Refusing to open a URL that is not a web page: " + url);
    return;
  }
  platform().dispatch->mainQueue()->async([application = std::move(application), url] {
    application->openURL(url, [](bool success) {
      MURRO_TRACE("redirect(_:url:)", std::string("URL launch Result -> ") + (success ? "true" : "false"));
    });
  });
}

}  // namespace murro
