#include "upload/S3DataFileSender.h"

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"
#include "net/HttpRequestHelper.h"
#include "upload/S3ErrorResponse.h"

namespace murro {
namespace {
constexpr const char* kSendPayload = "sendPayload(_:onSuccess:onError:)";

std::optional<std::string> clockRefusal(const HttpResponse& response) {
  if (!response.status || *response.status < 400 || *response.status >= 500 || !response.body) return std::nullopt;
  const auto error = parseS3ErrorResponse(*response.body);
  return error ? clockRefusalText(*response.status, *error) : std::nullopt;
}

}  // namespace

S3DataFileSender::S3DataFileSender(std::shared_ptr<IHttpRequestHelper> sender,
                                   std::shared_ptr<IS3RequestBuilder> builder)
    : sender_(std::move(sender)), builder_(std::move(builder)) {}

void S3DataFileSender::sendPayload(std::string data, std::function<void(PayloadReport report)> onFinished) {
  // A small payload is sent like any other: its files are deleted once the
  // service has taken it, so reporting it as sent without sending would lose
  // them. Only an empty one (every file of the chunk unreadable) has nothing
  // to send; its files stay for the old-file purge.
  if (data.empty()) {
    MURRO_TRACE(kSendPayload, "Empty payload, nothing to send");
    onFinished(PayloadReport(PayloadResult::notBuilt));
    return;
  }
  auto request = builder_->build(data, AppClock::now());
  // Released before any callback: one that comes at once may go on to read
  // and send the next payload while this frame is still on the stack, and
  // payloads must not pile up there (the request holds its own copy).
  // Swapped, not assigned: assigning an empty string keeps the buffer.
  std::string().swap(data);
  if (!request) {
    MURRO_TRACE(kSendPayload, "Unable to build request to S3");
    onFinished(PayloadReport(PayloadResult::notBuilt));
    return;
  }
  std::string key = request->objectKey, url = request->url;
  sender_->sendRequestReportingWithheld(std::move(*request), [key = std::move(key), url = std::move(url),
                                                              onFinished = std::move(onFinished)](HttpOutcome outcome) {
    if (outcome.withheld) {
      onFinished(PayloadReport(PayloadResult::withheldOutsideUs));
      return;
    }
    PayloadReport report{PayloadResult::accepted, outcome.response.status.value_or(0), key};
    report.clockRefusal = clockRefusal(outcome.response);
    if (report.clockRefusal) {
      // Every payload of the attempt meets the same refusal; the attempt
      // records it once instead of an error for each.
      MURRO_TRACE(kSendPayload, *report.clockRefusal);
      report.result = PayloadResult::refused;
    } else if (!HttpRequestHelper::dataOnSuccess(outcome.response, url)) {
      report.result = outcome.response.status ? PayloadResult::refused : PayloadResult::failed;
    }
    onFinished(std::move(report));
  });
}

}  // namespace murro
