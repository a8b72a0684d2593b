/*
 * Lists every file the bound counts, with its size, age and a deletion rank, and lets enforce()
 * delete the lowest-ranked, oldest files until the total falls to the limit less its margin. Holds
 * are kept in a multiset under the mutex, and each deletion re-checks them under that same lock.
 * openFileWritten() spaces the recorder's checks by character growth, and enforceSoon() posts a
 * run to the queue for callers on other threads. The limit is read afresh at every run and at
 * every growth check.
 */
#include "events/StorageBound.h"

#include <algorithm>

#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "events/EventFileType.h"
#include "events/FileManager.h"
#include "events/OldFileDeleter.h"
#include "net/DeploymentSettings.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"

namespace murro {
namespace {

constexpr const char* kEventDirectory = "logs";
// Ranks double as the sort key in enforce(): payloads sort first, then event files, and rank 2
// sorts last and ends the loop.
constexpr int kPayloadRank = 0;
constexpr int kEventFileRank = 1;
constexpr int kKeptRank = 2;

// A substring test, so companion files such as "x.sqlite-wal" and "x.sqlite-shm" are counted too.
bool isDatabaseFile(const std::string& name) { return name.find(".sqlite") != std::string::npos; }

}  // namespace

StorageBound::StorageBound(std::shared_ptr<IFileSystem> fs, std::shared_ptr<IFileManager> fileManager,
                           std::function<std::uint64_t()> maxBytes, std::shared_ptr<IOperationDispatcher> queue)
    : fs_(std::move(fs)),
      fileManager_(std::move(fileManager)),
      maxBytes_(std::move(maxBytes)),
      queue_(std::move(queue)) {}

std::shared_ptr<StorageBound> StorageBound::shared() {
  // Kept for the process's life, like the recorder whose files it bounds.
  static const auto* bound = new std::shared_ptr<StorageBound>(std::make_shared<StorageBound>(
      platform().fileSystem, std::make_shared<FileManager>(platform().files, platform().fileSystem),
      [] {
        const auto settings = installedDeployment();
        // With no deployment installed, the built-in default limit applies.
        return settings ? settings->storageMaxBytes : DeploymentSettings::kDefaultStorageMaxBytes;
      },
      DefaultOperationDispatcher::eventDispatcher()));
  return *bound;
}

void StorageBound::setOpenFileSource(std::function<std::optional<std::string>()> source) {
  openFile_ = std::move(source);
}

// Each hold adds one entry, so a file held twice stays held until it is released twice.
void StorageBound::hold(const std::vector<std::string>& files) {
  std::lock_guard lock(mutex_);
  for (const auto& file : files) held_.insert(file);
}

void StorageBound::release(const std::vector<std::string>& files) {
  std::lock_guard lock(mutex_);
  // Erases one entry only; releasing a file that was never held does nothing.
  for (const auto& file : files)
    if (auto it = held_.find(file); it != held_.end()) held_.erase(it);
}

std::vector<StorageBound::StoredFile> StorageBound::listStored() {
  std::vector<StoredFile> out;
  const std::string documents = fileManager_->documentsFilePath();
  // With no documents path the list is empty: storedBytes() is 0 and enforce() deletes nothing.
  if (documents.empty()) return out;
  const auto add = [&](const std::string& path, int rank, bool compressed) {
    const auto attributes = fileManager_->attributesOfFile(path);
    if (!attributes) return;  // gone meanwhile
    // A file with no creation date gets 0 and so sorts as the oldest within its rank.
    out.push_back({path, attributes->size, rank,
                   attributes->creationDate ? unixSeconds(*attributes->creationDate) : 0.0, compressed});
  };
  // A failed listing adds nothing; only plain files directly in the documents directory are looked
  // at here.
  if (auto entries = fs_->listDirectory(documents)) {
    for (const auto& entry : entries.value())
      if (!entry.isDirectory && isDatabaseFile(entry.name)) add(joinPath(documents, entry.name), kKeptRank, false);
  }
  const std::string events = joinPath(documents, kEventDirectory);
  if (auto entries = fs_->listDirectory(events)) {
    for (const auto& entry : entries.value()) {
      if (entry.isDirectory) continue;
      const std::string path = joinPath(events, entry.name);
      if (EventFileType::ZIPPED.matches(path) || EventFileType::SET_ASIDE.matches(path)) {
        add(path, kPayloadRank, true);
      } else if (EventFileType::UNZIPPED.matches(path) || EventFileType::NON_ANNOTATED.matches(path)) {
        add(path, kEventFileRank, false);
      } else {
        add(path, kKeptRank, false);  // a compression being written: counted, its writer's to remove
      }
    }
  }
  return out;
}

std::uint64_t StorageBound::storedBytes() {
  std::uint64_t total = 0;
  for (const auto& file : listStored()) total += file.size;
  return total;
}

StorageBound::Deleted StorageBound::enforce() {
  const std::uint64_t limit = maxBytes_();
  // For a limit of 1,048,576 the margin is 65,536 and the target is 983,040. For a limit of 10,000
  // the margin is 16,384, which is clamped to the limit, so the target is 0 and everything
  // deletable goes.
  const std::uint64_t target = limit - std::min(limit, marginFor(limit));
  auto files = listStored();
  std::uint64_t total = 0;
  for (const auto& file : files) total += file.size;
  Deleted deleted;
  if (total <= target) return deleted;

  // The open file is asked for only once a deletion is needed.
  const std::optional<std::string> open = openFile_ ? openFile_() : std::nullopt;
  // Within a rank the oldest comes first; stable, so equal dates keep listing order.
  std::stable_sort(files.begin(), files.end(), [](const StoredFile& a, const StoredFile& b) {
    return a.rank != b.rank ? a.rank < b.rank : a.created < b.created;
  });
  for (const auto& file : files) {
    // Files are sorted, so past the first rank-2 file every remaining file is rank 2.
    if (total <= target || file.rank == kKeptRank) break;
    if (open && file.path == *open) continue;
    // The lock spans the hold check, the count and the removal, so a hold cannot land between
    // them.
    std::lock_guard lock(mutex_);
    if (held_.count(file.path)) continue;
    // Counted before the file goes: the count is what the loss is measured in.
    const auto events = eventsInFile(*fileManager_, file.path, file.compressed);
    // A failed removal changes neither the total nor the counts, and the loop tries the next file.
    if (!fileManager_->removeFile(file.path)) continue;
    total -= std::min(total, file.size);
    ++deleted.files;
    deleted.bytes += file.size;
    if (events)
      deleted.events += *events;
    else
      ++deleted.unreadable;
  }
  // A run that deleted nothing raises no error and no activity fact.
  if (deleted.files == 0) return deleted;
  std::string message = "deleted " + std::to_string(deleted.events) + " unsent events: storage over " +
                        std::to_string(limit) + " bytes (" + std::to_string(deleted.files) + " files, " +
                        std::to_string(deleted.bytes) + " bytes";
  if (deleted.unreadable) message += ", " + std::to_string(deleted.unreadable) + " of the files could not be read";
  message += ")";
  MURRO_TRACE_ERROR("enforce()", message);
  notifySdkActivity([&](ISdkActivityObserver& o) { o.storageBoundFilesDeleted(deleted.files, deleted.events); });
  return deleted;
}

void StorageBound::openFileWritten(std::int64_t characters) {
  // A count below the last check means the recorder started a new file.
  if (characters < checkedAtCharacters_) checkedAtCharacters_ = 0;  // a new file
  // For a limit of 1,048,576 the step is 32,768, so checks come at 32,768, 65,536 and so on.
  const auto step = static_cast<std::int64_t>(marginFor(maxBytes_()) / 2);
  if (characters - checkedAtCharacters_ < step) return;
  checkedAtCharacters_ = characters;
  enforce();
}

void StorageBound::enforceSoon() {
  // The block owns the bound, which keeps it alive until the run.
  queue_->dispatch([self = shared_from_this()] { self->enforce(); });
}

}  // namespace murro
