#pragma once
// Opening a web page outside the application: the survey page a tapped
// notification leads to. The SDK reaches the platform's opener only here.
#include <functional>
#include <string>
#include <string_view>

namespace murro {

// An absolute http or https URL with a host and nothing a shell or a command
// line could split or reinterpret: no spaces, no control characters. Pages
// the SDK opens or posts to come from outside; only these are ever used.
bool isWebPageUrl(std::string_view url);

class IUrlOpener {
 public:
  virtual ~IUrlOpener() = default;
  // Hands the URL to whatever opens pages on this device. The completion says
  // whether it was handed over (not whether a page loaded), and runs on a
  // queue of the platform, never on the caller's stack.
  virtual void open(const std::string& url, std::function<void(bool launched)> completion) = 0;
};

}  // namespace murro
