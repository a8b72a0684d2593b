#pragma once
// Sends one payload (a chunk of concatenated compressed event files) to
// object storage and reports how that ended.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include "diagnostics/SdkActivity.h"
#include "upload/S3RequestBuilder.h"

namespace murro {

class IHttpRequestHelper;

// How one payload ended, as its sender saw it.
struct PayloadReport {
  explicit PayloadReport(PayloadResult result = PayloadResult::failed, int httpStatus = 0, std::string objectKey = {})
      : result(result), httpStatus(httpStatus), objectKey(std::move(objectKey)) {}

  PayloadResult result;
  int httpStatus;         // the store's answer, 0 when there was none
  std::string objectKey;  // the key it was posted under; empty when nothing was posted
  // Set when the store refused it because the device's clock disagrees with
  // the store's: the refusal in plain words, for the attempt to record once
  // (the sender itself records no error for it).
  std::optional<std::string> clockRefusal;

  // The store took it: its files may go.
  bool accepted() const { return result == PayloadResult::accepted || result == PayloadResult::tooSmall; }
};

class IDataFileSender {
 public:
  virtual ~IDataFileSender() = default;
  // `onFinished` runs exactly once: on the network's completion thread, or
  // at once on the caller's when nothing was sent (no request could be
  // built, or the user is known to be outside the United States).
  virtual void sendPayload(std::string data, std::function<void(PayloadReport report)> onFinished) = 0;
};

class S3DataFileSender final : public IDataFileSender {
 public:
  S3DataFileSender(std::shared_ptr<IHttpRequestHelper> sender, std::shared_ptr<IS3RequestBuilder> builder);

  void sendPayload(std::string data, std::function<void(PayloadReport report)> onFinished) override;

 private:
  const std::shared_ptr<IHttpRequestHelper> sender_;
  const std::shared_ptr<IS3RequestBuilder> builder_;
};

}  // namespace murro
