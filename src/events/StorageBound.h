#pragma once
// Keeps what the SDK stores on the device within a number of bytes: the
// event files, the compressed payloads waiting for an upload and the SDK's
// databases, together. Offline, payloads otherwise wait seven days, and a
// chatty week fills a device with little flash.
//
// The file being written grows between two checks, so a check makes room
// below the bound by a margin (a sixteenth of it, at least 16 KiB), and the
// recorder asks for a check each time its file has grown by half the margin:
// the bound then holds between checks too.
//
// Over the bound, the oldest unsent payloads go first (files set aside as
// damaged among them: they would never be sent), then the oldest closed
// event files. Never the file the recorder writes into, a file another
// component is working on (held), the databases or anything else: when
// those alone pass the bound, it stays passed. Each run that deleted
// anything is one stored error saying what it cost, and an activity fact.
//
// Deciding is a directory listing and a stat per file; only a file about to
// be deleted is read, to count the events it held.
#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <set>
#include <string>
#include <vector>

namespace murro {

class IFileManager;
class IFileSystem;
class IOperationDispatcher;

class StorageBound : public std::enable_shared_from_this<StorageBound> {
 public:
  // What one run deleted.
  struct Deleted {
    std::size_t files = 0;
    std::size_t events = 0;      // held by the files that could be read
    std::size_t unreadable = 0;  // files whose events could not be counted
    std::uint64_t bytes = 0;
  };

  // `maxBytes` is asked at every run, so a new deployment takes effect at
  // once. `queue` is where the recorder runs: runs happen there only, so the
  // recorder's open file is known and cannot change during a run.
  StorageBound(std::shared_ptr<IFileSystem> fs, std::shared_ptr<IFileManager> fileManager,
               std::function<std::uint64_t()> maxBytes, std::shared_ptr<IOperationDispatcher> queue);

  // The process-wide bound over the installed platform's sandbox, the
  // installed deployment's "storage.max_bytes" and the event queue.
  static std::shared_ptr<StorageBound> shared();

  // Where the file the recorder writes into is asked for (REQUIRES: called
  // on the queue only). Installed once by whoever builds the recorder.
  void setOpenFileSource(std::function<std::optional<std::string>()> source);

  // Files another component reads, renames or sends while its work is in
  // flight; never deleted until released. Any thread.
  void hold(const std::vector<std::string>& files);
  void release(const std::vector<std::string>& files);

  // The bytes the bound counts, now. Any thread.
  std::uint64_t storedBytes();

  // Deletes what must go to come within the bound less its margin.
  // REQUIRES: on the queue.
  Deleted enforce();
  // After each write of the recorder, with what its open file now holds (in
  // the characters its rollover counts): runs enforce() once the file has
  // grown by half the margin since the last such check. REQUIRES: on the queue.
  void openFileWritten(std::int64_t characters);

  static constexpr std::uint64_t kMinMargin = 16 * 1024;
  static std::uint64_t marginFor(std::uint64_t maxBytes) { return std::max(maxBytes / 16, kMinMargin); }
  // Runs enforce() on the queue; for callers elsewhere (a rollover pass).
  void enforceSoon();

 private:
  struct StoredFile {
    std::string path;
    std::uint64_t size = 0;
    int rank = 0;  // deletion order: 0 unsent payloads, 1 closed event files, 2 never
    double created = 0;
    bool compressed = false;
  };
  std::vector<StoredFile> listStored();

  const std::shared_ptr<IFileSystem> fs_;
  const std::shared_ptr<IFileManager> fileManager_;
  const std::function<std::uint64_t()> maxBytes_;
  const std::shared_ptr<IOperationDispatcher> queue_;
  std::function<std::optional<std::string>()> openFile_;  // set once, before the first run

  std::mutex mutex_;  // held_, and a deletion against a hold made meanwhile
  std::multiset<std::string> held_;
  std::int64_t checkedAtCharacters_ = 0;  // the queue's only
};

}  // namespace murro
