#include "upload/S3DataFileSender.h"

#include "diagnostics/Tracer.h"
#include "net/HttpRequestHelper.h"
#include "sdk/PellikAppContext.h"

namespace murro {
namespace {
constexpr const char* kSendPayload = "sendPayload(_:onSuccess:onError:)";
}  // namespace

S3DataFileSender::S3DataFileSender(std::shared_ptr<IHttpRequestHelper> sender, std::shared_ptr<IS3RequestBuilder> builder)
    : sender_(std::move(sender)), builder_(std::move(builder)) {}

void S3DataFileSender::sendPayload(std::string data, std::function<void(std::string response)> onSuccess,
                                   std::function<void()> onError) {
  // A small payload is sent like any other: its files are deleted once the
  // service has taken it, so reporting it as sent without sending would lose
  // them. Only an empty one (every file of the chunk unreadable) has nothing
  // to send; its files stay for the old-file purge.
  if (data.empty()) {
    MURRO_TRACE(kSendPayload, "Empty payload, nothing to send");
    onError();
    return;
  }
  auto request = builder_->build(data, PellikAppContext::getCurrentDate());
  if (!request) {
    MURRO_TRACE(kSendPayload, "Unable to build request to S3");
    onError();
    return;
  }
  sender_->sendRequest(std::move(*request), std::nullopt,
                       SimpleCallback([onSuccess = std::move(onSuccess),
                                       onError = std::move(onError)](std::optional<std::string> response) {
                         if (response) {
                           onSuccess(std::move(*response));
                         } else {
                           onError();
                         }
                       }));
}

}  // namespace murro
