#pragma once
// Sends one payload (a chunk of concatenated compressed event files) to
// object storage, reporting only whether the service took it.
#include <functional>
#include <memory>
#include <string>

#include "upload/S3RequestBuilder.h"

namespace murro {

class IHttpRequestHelper;

class IDataFileSender {
 public:
  virtual ~IDataFileSender() = default;
  // Exactly one of the callbacks runs, on the network's completion thread
  // (or at once on the caller's when nothing could be sent) - except when
  // the user is known to be outside the United States: then nothing is sent
  // and neither runs.
  virtual void sendPayload(std::string data, std::function<void(std::string response)> onSuccess,
                           std::function<void()> onError) = 0;
};

class S3DataFileSender final : public IDataFileSender {
 public:
  S3DataFileSender(std::shared_ptr<IHttpRequestHelper> sender, std::shared_ptr<IS3RequestBuilder> builder);

  void sendPayload(std::string data, std::function<void(std::string response)> onSuccess,
                   std::function<void()> onError) override;

 private:
  const std::shared_ptr<IHttpRequestHelper> sender_;
  const std::shared_ptr<IS3RequestBuilder> builder_;
};

}  // namespace murro
