#pragma once
// Sends a list of compressed event files as payloads of up to `chunkSize`
// files each, one payload at a time, and deletes a payload's files only once
// the service has accepted it. A file that is not intact gzip never joins a
// payload: the payload is a plain concatenation, and one cut-short member
// would spoil the reading of every file after it.
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/FileManager.h"
#include "upload/S3DataFileSender.h"

namespace murro {

// How the payloads of one attempt ended, taken together.
enum class DirectorySendResult {
  allAccepted,     // the store took every payload
  notAllAccepted,  // some payload was not taken, or a file could not be read or set aside; those files stay
  // The user is known to be outside the United States: sending stopped at
  // the first payload and every file stays.
  withheld,
};

// What became of one payload; `uploader` is left for the caller to name.
using PayloadFinished = std::function<void(const PayloadOutcome& outcome)>;
// A file found damaged and renamed aside; `why` says what was wrong where.
using FileSetAside = std::function<void(const std::string& path, const std::string& why)>;

class IHttpDataDirectorySender {
 public:
  virtual ~IHttpDataDirectorySender() = default;
  // `onPayloadFinished` runs once for each payload sent (after its files were
  // removed when the store took it), `onFileSetAside` once for each damaged
  // file (before the payload it was left out of goes), `onComplete` exactly
  // once after the last; all where the send completed (or at once on the
  // caller's thread when nothing went out). Either of the first two may be
  // null.
  virtual void concatenateAndSendFiles(const std::vector<std::string>& files, std::size_t chunkSize,
                                       PayloadFinished onPayloadFinished, FileSetAside onFileSetAside,
                                       std::function<void(DirectorySendResult result)> onComplete) = 0;
};

class EventHttpDataDirectorySender final : public IHttpDataDirectorySender,
                                           public std::enable_shared_from_this<EventHttpDataDirectorySender> {
 public:
  EventHttpDataDirectorySender(std::shared_ptr<IDataFileSender> sender, std::shared_ptr<IFileManager> fileManager);

  // Made for one attempt: the payloads go last first, each after the one
  // before has finished; a refused payload keeps its files and the rest are
  // still tried. A payload's files are read only when it is about to go, so
  // one payload's bytes at most are held however many files wait. Each file
  // is read once, checked, and exactly the bytes checked are sent. A damaged
  // file is renamed to "<name>.damaged" in its directory, recorded as one
  // error, and left out; a file that cannot be read is left where it is for
  // a later attempt. A payload carries, and on acceptance removes, only the
  // files that went in it; a chunk left with none sends nothing. A payload
  // withheld because the user is outside the United States ends the
  // attempt: the rest would be withheld too. The sender keeps itself alive
  // until it has called back.
  void concatenateAndSendFiles(const std::vector<std::string>& files, std::size_t chunkSize,
                               PayloadFinished onPayloadFinished, FileSetAside onFileSetAside,
                               std::function<void(DirectorySendResult result)> onComplete) override;

  bool errorOccured() const { return errorOccured_; }

  // Consecutive runs of `chunkSize` files (at least one per chunk), in order.
  static std::vector<std::vector<std::string>> chunkFiles(const std::vector<std::string>& files, std::size_t chunkSize);

 private:
  void sendChunk(std::size_t remaining);
  // Reads and checks the chunk's files, keeping in it those that go.
  std::string buildPayload(std::vector<std::string>& files);
  void setAside(const std::string& path, const std::string& why);
  void chunkFinished(std::size_t remaining, const PayloadReport& report, std::size_t bytes);
  void finish(DirectorySendResult result);
  void removeFiles(const std::vector<std::string>& files);

  const std::shared_ptr<IDataFileSender> sender_;
  const std::shared_ptr<IFileManager> fileManager_;
  // Touched by one send at a time: each continuation starts the next send.
  std::vector<std::vector<std::string>> chunks_;
  PayloadFinished onPayloadFinished_;
  FileSetAside onFileSetAside_;
  std::function<void(DirectorySendResult)> onComplete_;
  bool errorOccured_ = false;
  // The first refusal for the device's clock, recorded once when the
  // attempt ends: one error per attempt, not one per payload.
  std::optional<std::string> clockRefusal_;
};

}  // namespace murro
