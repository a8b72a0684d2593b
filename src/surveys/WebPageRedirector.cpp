/*
 * Hands survey page URLs to the device's opener. redirect drops anything isWebPageUrl rejects,
 * then moves to the main queue, where the wrapper passes the URL to the platform opener, or
 * reports false when there is none.
 */
#include "surveys/WebPageRedirector.h"

#include "diagnostics/Tracer.h"
#include "platform/Platform.h"

namespace murro {
UIApplicationWrapper::UIApplicationWrapper(std::shared_ptr<IUrlOpener> opener) : opener_(std::move(opener)) {}

void UIApplicationWrapper::openURL(const std::string& url, std::function<void(bool)> completion) {
  if (!opener_) {
    completion(false);
    return;
  }
  opener_->open(url, std::move(completion));
}

void WebPageRedirector::redirect(std::shared_ptr<IUIApplication> application, const std::string& url) {
  if (!isWebPageUrl(url)) {
    MURRO_TRACE_ERROR("redirect(_:url:)", "Refusing to open a URL that is not a web page: " + url);
    return;
  }
  // The application and URL are captured by value, so they outlive the caller's stack.
  platform().dispatch->mainQueue()->async([application = std::move(application), url] {
    application->openURL(url, [](bool success) {
      MURRO_TRACE("redirect(_:url:)", std::string("URL launch Result -> ") + (success ? "true" : "false"));
    });
  });
}

}  // namespace murro
