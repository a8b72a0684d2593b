#pragma once
// Sends a list of compressed event files as payloads of up to `chunkSize`
// files each, one payload at a time, and deletes a payload's files only once
// the service has accepted it.
#include <functional>
#include <memory>
#include <string>
#include <vector>

#include "events/FileManager.h"
#include "upload/S3DataFileSender.h"

namespace murro {

class IHttpDataDirectorySender {
 public:
  virtual ~IHttpDataDirectorySender() = default;
  // `onComplete(true)` when every payload was accepted; it runs where the
  // last send completed.
  virtual void concatenateAndSendFiles(const std::vector<std::string>& files, std::size_t chunkSize,
                                       std::function<void(bool ok)> onComplete) = 0;
};

class EventHttpDataDirectorySender final : public IHttpDataDirectorySender,
                                           public std::enable_shared_from_this<EventHttpDataDirectorySender> {
 public:
  EventHttpDataDirectorySender(std::shared_ptr<IDataFileSender> sender, std::shared_ptr<IFileManager> fileManager);

  // Made for one attempt: the payloads go last first, each after the one
  // before has finished; a refused payload keeps its files and the rest are
  // still tried. A payload's files are read only when it is about to go, so
  // one payload's bytes at most are held however many files wait. The
  // sender keeps itself alive until it has called back.
  void concatenateAndSendFiles(const std::vector<std::string>& files, std::size_t chunkSize,
                               std::function<void(bool ok)> onComplete) override;

  bool errorOccured() const { return errorOccured_; }

  // Consecutive runs of `chunkSize` files (at least one per chunk), in order.
  static std::vector<std::vector<std::string>> chunkFiles(const std::vector<std::string>& files,
                                                          std::size_t chunkSize);

 private:
  void sendChunk(std::size_t remaining);
  void removeFiles(const std::vector<std::string>& files);

  const std::shared_ptr<IDataFileSender> sender_;
  const std::shared_ptr<IFileManager> fileManager_;
  // Touched by one send at a time: each continuation starts the next send.
  std::vector<std::vector<std::string>> chunks_;
  std::function<void(bool)> onComplete_;
  bool errorOccured_ = false;
};

}  // namespace murro
