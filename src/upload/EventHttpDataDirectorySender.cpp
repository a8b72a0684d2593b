#include "upload/EventHttpDataDirectorySender.h"

#include "diagnostics/Tracer.h"

namespace murro {

EventHttpDataDirectorySender::EventHttpDataDirectorySender(std::shared_ptr<IDataFileSender> sender,
                                                           std::shared_ptr<IFileManager> fileManager)
    : sender_(std::move(sender)), fileManager_(std::move(fileManager)) {}

void EventHttpDataDirectorySender::concatenateAndSendFiles(const std::vector<std::string>& files,
                                                           std::size_t chunkSize,
                                                           std::function<void(bool ok)> onComplete) {
  chunks_ = fileManager_->concatenateFiles(files, chunkSize);
  onComplete_ = std::move(onComplete);
  sendChunk(chunks_.size());
}

void EventHttpDataDirectorySender::sendChunk(std::size_t remaining) {
  if (remaining == 0) {
    auto onComplete = std::move(onComplete_);
    chunks_.clear();
    if (onComplete) onComplete(!errorOccured_);
    return;
  }
  Chunk& chunk = chunks_[remaining - 1];
  std::string payload(chunk.first.begin(), chunk.first.end());
  chunk.first = Bytes();  // the payload's bytes are needed only once
  auto self = shared_from_this();
  sender_->sendPayload(
      std::move(payload),
      [self, remaining](const std::string&) {
        self->removeFiles(self->chunks_[remaining - 1].second);
        self->sendChunk(remaining - 1);
      },
      [self, remaining] {
        self->errorOccured_ = true;
        self->sendChunk(remaining - 1);
      });
}

void EventHttpDataDirectorySender::removeFiles(const std::vector<std::string>& files) {
  for (const auto& path : files) {
    if (auto removed = fileManager_->removeFile(path); !removed) {
      MURRO_TRACE_ERROR("concatenateAndSendFiles(_:chunkSize:onComplete:)",
                        "Error removing file: '" + path + "', error: '" + removed.error().message() + "'");
    }
  }
}

}  // namespace murro
