#pragma once
// Opening the survey page outside the application.
#include <functional>
#include <memory>
#include <string>

#include "platform/UrlOpener.h"

namespace murro {

// The device's way of opening a URL outside the application.
class IUIApplication {
 public:
  virtual ~IUIApplication() = default;
  virtual void openURL(const std::string& url, std::function<void(bool success)> completion) = 0;
};

// Over the platform's URL opener; a platform without one opens nothing.
class UIApplicationWrapper final : public IUIApplication {
 public:
  explicit UIApplicationWrapper(std::shared_ptr<IUrlOpener> opener);
  void openURL(const std::string& url, std::function<void(bool)> completion) override;

 private:
  const std::shared_ptr<IUrlOpener> opener_;
};

class IWebPageRedirector {
 public:
  virtual ~IWebPageRedirector() = default;
  // Opens the URL asynchronously on the main queue; the outcome is traced.
  virtual void redirect(std::shared_ptr<IUIApplication> application, const std::string& url) = 0;
};

// Only web pages are opened (isWebPageUrl): the URL comes from the survey
// service, and a file, script or custom-scheme URL must not reach the
// device's opener.
class WebPageRedirector final : public IWebPageRedirector {
 public:
  void redirect(std::shared_ptr<IUIApplication> application, const std::string& url) override;
};

}  // namespace murro
