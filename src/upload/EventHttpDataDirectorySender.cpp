/*
 * Drives one upload attempt as a chain of asynchronous sends. The files are cut into chunks and
 * stored. sendChunk builds a payload from the last unsent chunk and hands it to the sender. The
 * sender's callback, chunkFinished, removes or keeps that chunk's files and then calls sendChunk
 * for the chunk before it. finish reports the overall result once the chain runs out or is
 * withheld. errorOccured_ and clockRefusal_ gather results across the chain.
 */
#include "upload/EventHttpDataDirectorySender.h"

#include <algorithm>

#include "diagnostics/Tracer.h"
#include "events/Zipper.h"

namespace murro {
namespace {
constexpr const char* kConcatenateAndSendFiles = "concatenateAndSendFiles(_:chunkSize:onComplete:)";
constexpr const char* kSetAsideSuffix = ".damaged";
}  // namespace

EventHttpDataDirectorySender::EventHttpDataDirectorySender(std::shared_ptr<IDataFileSender> sender,
                                                           std::shared_ptr<IFileManager> fileManager)
    : sender_(std::move(sender)), fileManager_(std::move(fileManager)) {}

std::vector<std::vector<std::string>> EventHttpDataDirectorySender::chunkFiles(const std::vector<std::string>& files,
                                                                               std::size_t chunkSize) {
  // A size of zero becomes one so the loop advances. With files a–e and size 2, the chunks are
  // [a,b], [c,d], [e].
  if (chunkSize == 0) chunkSize = 1;
  std::vector<std::vector<std::string>> chunks;
  for (std::size_t start = 0; start < files.size(); start += chunkSize) {
    const auto end = files.begin() + static_cast<std::ptrdiff_t>(std::min(files.size(), start + chunkSize));
    chunks.emplace_back(files.begin() + static_cast<std::ptrdiff_t>(start), end);
  }
  return chunks;
}

void EventHttpDataDirectorySender::concatenateAndSendFiles(const std::vector<std::string>& files, std::size_t chunkSize,
                                                           PayloadFinished onPayloadFinished,
                                                           FileSetAside onFileSetAside,
                                                           std::function<void(DirectorySendResult result)> onComplete) {
  chunks_ = chunkFiles(files, chunkSize);
  onPayloadFinished_ = std::move(onPayloadFinished);
  onFileSetAside_ = std::move(onFileSetAside);
  onComplete_ = std::move(onComplete);
  // The count of chunks doubles as the index just past the next chunk, so sending starts from the
  // last chunk.
  sendChunk(chunks_.size());
}

void EventHttpDataDirectorySender::sendChunk(std::size_t remaining) {
  std::string payload;
  // A chunk none of whose files can go sends nothing; the next one is tried.
  for (; remaining > 0; --remaining) {
    // buildPayload trims the chunk in place to the files that went in, so an emptied chunk is
    // skipped here.
    payload = buildPayload(chunks_[remaining - 1]);
    if (!chunks_[remaining - 1].empty()) break;
  }
  if (remaining == 0) {
    finish(errorOccured_ ? DirectorySendResult::notAllAccepted : DirectorySendResult::allAccepted);
    return;
  }
  const std::size_t bytes = payload.size();
  // The callback holds a strong reference, so the sender lives until the chain calls finish.
  auto self = shared_from_this();
  sender_->sendPayload(std::move(payload), [self, remaining, bytes](PayloadReport report) {
    self->chunkFinished(remaining, report, bytes);
  });
}

std::string EventHttpDataDirectorySender::buildPayload(std::vector<std::string>& files) {
  std::string payload;
  std::vector<std::string> going;
  for (const auto& path : files) {
    // Read once: the bytes checked are the bytes sent, whatever happens to
    // the file meanwhile.
    const auto bytes = fileManager_->readFile(path, "EventHttpDataDirectorySender");
    if (!bytes) {
      // Gone, or not readable now (the read has said why): it stays for a
      // later attempt, and this one has not sent everything.
      errorOccured_ = true;
      continue;
    }
    // A view over the bytes just read; nothing is copied until the payload is appended to.
    const std::string_view data(reinterpret_cast<const char*>(bytes->data()), bytes->size());
    if (auto intact = Zipper::checkGzip(data); !intact) {
      setAside(path, intact.error());
      continue;
    }
    payload.append(data);
    going.push_back(path);
  }
  // The chunk now names only the files in this payload, and chunkFinished removes exactly these on
  // acceptance.
  files = std::move(going);
  return payload;
}

void EventHttpDataDirectorySender::setAside(const std::string& path, const std::string& why) {
  const std::string aside = path + kSetAsideSuffix;
  // Renamed, not removed: what went wrong can still be looked at, and the
  // seven-day purge bounds what such files hold.
  if (!fileManager_->moveFile(path, aside)) {
    // Still under its name, it will be checked and reported again.
    errorOccured_ = true;
    MURRO_TRACE_ERROR(kConcatenateAndSendFiles,
                      "Damaged compressed file not sent and could not be set aside: '" + path + "' (" + why + ")");
    return;
  }
  MURRO_TRACE_ERROR(kConcatenateAndSendFiles,
                    "Damaged compressed file set aside, not sent: '" + path + "' (" + why + "), now '" + aside + "'");
  if (onFileSetAside_) onFileSetAside_(path, why);
}

void EventHttpDataDirectorySender::chunkFinished(std::size_t remaining, const PayloadReport& report,
                                                 std::size_t bytes) {
  const std::vector<std::string>& files = chunks_[remaining - 1];
  if (report.accepted()) {
    removeFiles(files);
  } else {
    errorOccured_ = true;
  }
  // Only the first clock refusal is kept; finish traces it once.
  if (report.clockRefusal && !clockRefusal_) clockRefusal_ = report.clockRefusal;
  if (onPayloadFinished_)
    onPayloadFinished_(PayloadOutcome{"", report.result, report.httpStatus, report.objectKey, files, bytes});
  // Withholding skips the remaining chunks, so their files stay on disk.
  if (report.result == PayloadResult::withheldOutsideUs) {
    finish(DirectorySendResult::withheld);
    return;
  }
  sendChunk(remaining - 1);
}

void EventHttpDataDirectorySender::finish(DirectorySendResult result) {
  if (clockRefusal_) MURRO_TRACE_ERROR(kConcatenateAndSendFiles, *clockRefusal_);
  // The completion is moved out and the state cleared before it runs, so a callback that starts
  // another attempt on this object keeps its fresh state.
  auto onComplete = std::move(onComplete_);
  onPayloadFinished_ = nullptr;
  onFileSetAside_ = nullptr;
  chunks_.clear();
  if (onComplete) onComplete(result);
}

void EventHttpDataDirectorySender::removeFiles(const std::vector<std::string>& files) {
  for (const auto& path : files) {
    // A file that cannot be removed is only traced: the result stays as reported, and the file
    // stays on disk.
    if (auto removed = fileManager_->removeFile(path); !removed) {
      MURRO_TRACE_ERROR(kConcatenateAndSendFiles,
                        "Error removing file: '" + path + "', error: '" + removed.error().message() + "'");
    }
  }
}

}  // namespace murro
