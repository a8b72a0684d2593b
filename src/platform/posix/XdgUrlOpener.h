#pragma once
// Opens web pages on a Linux desktop through xdg-open, which hands them to the
// user's browser. Only http and https pages are ever handed over: xdg-open
// opens files and runs handlers for any scheme, and a URL here comes from the
// survey service, not from the user.
#include <chrono>
#include <memory>
#include <string>
#include <string_view>

#include "platform/Dispatch.h"
#include "platform/UrlOpener.h"

namespace murro {

class XdgUrlOpener final : public IUrlOpener {
 public:
  // `program` is looked up on PATH. xdg-open without a desktop falls back to
  // running a browser in the foreground; still running after `handOverAfter`,
  // it counts as handed over.
  explicit XdgUrlOpener(std::shared_ptr<ISerialQueue> completionQueue, std::string program = "xdg-open",
                        std::chrono::milliseconds handOverAfter = std::chrono::seconds(10));

  // Launched: the program started and exited 0 (or was still running when the
  // hand-over time passed). A URL that is not an openable web page is never
  // handed to it.
  void open(const std::string& url, std::function<void(bool)> completion) override;

 private:
  const std::shared_ptr<ISerialQueue> queue_;
  const std::string program_;
  const std::chrono::milliseconds handOverAfter_;
};

}  // namespace murro
