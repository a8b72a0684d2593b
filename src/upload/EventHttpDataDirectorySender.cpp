#include "upload/EventHttpDataDirectorySender.h"

#include <algorithm>

#include "diagnostics/Tracer.h"

namespace murro {
namespace {
constexpr const char* kConcatenateAndSendFiles = "concatenateAndSendFiles(_:chunkSize:onComplete:)";
}  // namespace

EventHttpDataDirectorySender::EventHttpDataDirectorySender(std::shared_ptr<IDataFileSender> sender,
                                                           std::shared_ptr<IFileManager> fileManager)
    : sender_(std::move(sender)), fileManager_(std::move(fileManager)) {}

std::vector<std::vector<std::string>> EventHttpDataDirectorySender::chunkFiles(const std::vector<std::string>& files,
                                                                              std::size_t chunkSize) {
  if (chunkSize == 0) chunkSize = 1;
  std::vector<std::vector<std::string>> chunks;
  for (std::size_t start = 0; start < files.size(); start += chunkSize) {
    const auto end = files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), start + chunkSize));
    chunks.emplace_back(files.begin() + static_cast<std::ptrdiff_t>(start), end);
  }
  return chunks;
}

void EventHttpDataDirectorySender::concatenateAndSendFiles(
    const std::vector<std::string>& files, std::size_t chunkSize, PayloadFinished onPayloadFinished,
    std::function<void(DirectorySendResult result)> onComplete) {
  chunks_ = chunkFiles(files, chunkSize);
  onPayloadFinished_ = std::move(onPayloadFinished);
  onComplete_ = std::move(onComplete);
  sendChunk(chunks_.size());
}

void EventHttpDataDirectorySender::sendChunk(std::size_t remaining) {
  if (remaining == 0) {
    finish(errorOccured_ ? DirectorySendResult::notAllAccepted : DirectorySendResult::allAccepted);
    return;
  }
  std::string payload;
  {
    const Bytes bytes = fileManager_->concatenateFiles(chunks_[remaining - 1]);
    payload.assign(bytes.begin(), bytes.end());
  }
  const std::size_t bytes = payload.size();
  auto self = shared_from_this();
  sender_->sendPayload(std::move(payload), [self, remaining, bytes](PayloadReport report) {
    self->chunkFinished(remaining, report, bytes);
  });
}

void EventHttpDataDirectorySender::chunkFinished(std::size_t remaining, const PayloadReport& report,
                                                 std::size_t bytes) {
  const std::vector<std::string>& files = chunks_[remaining - 1];
  if (report.accepted()) {
    removeFiles(files);
  } else {
    errorOccured_ = true;
  }
  if (report.clockRefusal && !clockRefusal_) clockRefusal_ = report.clockRefusal;
  if (onPayloadFinished_)
    onPayloadFinished_(PayloadOutcome{"", report.result, report.httpStatus, report.objectKey, files, bytes});
  if (report.result == PayloadResult::withheldOutsideUs) {
    finish(DirectorySendResult::withheld);
    return;
  }
  sendChunk(remaining - 1);
}

void EventHttpDataDirectorySender::finish(DirectorySendResult result) {
  if (clockRefusal_) MURRO_TRACE_ERROR(kConcatenateAndSendFiles, *clockRefusal_);
  auto onComplete = std::move(onComplete_);
  onPayloadFinished_ = nullptr;
  chunks_.clear();
  if (onComplete) onComplete(result);
}

void EventHttpDataDirectorySender::removeFiles(const std::vector<std::string>& files) {
  for (const auto& path : files) {
    if (auto removed = fileManager_->removeFile(path); !removed) {
      MURRO_TRACE_ERROR(kConcatenateAndSendFiles,
                        "Error removing file: '" + path + "', error: '" + removed.error().message() + "'");
    }
  }
}

}  // namespace murro
