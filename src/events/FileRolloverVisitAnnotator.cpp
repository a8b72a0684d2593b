/*
 * Feeds each write to the file recorder and, when the recorder rolls over or flushes, claims the
 * directory's finished non-annotated files for a Pass on the pass queue. A Pass annotates one file
 * at a time and renames it on success, or after seven days of failures. It releases each claim and
 * ends by compressing and asking the storage bound to act. claimed_ and passes_ are shared with
 * every pass under claimedMutex_.
 */
#include "events/FileRolloverVisitAnnotator.h"

#include "events/AnnotationPasses.h"

#include <atomic>
#include <cmath>
#include <vector>

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"
#include "events/DirectoryLogZipper.h"
#include "events/EventDataDirectory.h"
#include "events/EventFileType.h"
#include "events/FileManager.h"
#include "events/RolloverCounts.h"
#include "events/StorageBound.h"
#include "events/VisitFileAnnotator.h"
#include "scheduling/OperationDispatcher.h"

namespace murro {

// One pass: the files it took, one after another, each started only when the
// previous one has finished.
class FileRolloverVisitAnnotator::Pass : public std::enable_shared_from_this<Pass> {
 public:
  // Counted here and uncounted in the destructor, so waitForPasses also waits for passes still
  // queued, not only running ones.
  Pass(std::shared_ptr<FileRolloverVisitAnnotator> owner, std::vector<std::string> files)
      : owner_(std::move(owner)), files_(std::move(files)) {
    std::lock_guard<std::mutex> lock(owner_->claimedMutex_);
    ++owner_->passes_;
  }
  // A pass dropped unrun (its queue shut down) gives its files back, so a
  // later pass can still take them.
  ~Pass() {
    // next_ is already past a file whose answer is pending, so only files never handed to
    // annotate() are released here.
    for (std::size_t i = next_; i < files_.size(); ++i) owner_->release(files_[i]);
    {
      std::lock_guard<std::mutex> lock(owner_->claimedMutex_);
      --owner_->passes_;
    }
    owner_->passesEnded_.notify_all();
  }

  // Annotates files until one has to wait for its answer (the answer then
  // resumes the pass) or none is left. A loop, not a chain of calls, so a
  // directory of files answered at once does not grow the stack.
  void run() {
    while (next_ < files_.size()) {
      const std::string file = files_[next_++];
      // 0: waiting; 1: the answer came before annotate() returned; 2: annotate() returned first.
      auto state = std::make_shared<std::atomic<int>>(0);
      // The callback keeps the pass alive through shared_from_this. Whichever side changes the
      // state second carries on: an answer inside annotate() sets 1 and the loop below continues,
      // while a later answer finds 2 and calls run() to resume.
      owner_->visitFileAnnotator_->annotate(file, [self = shared_from_this(), file, state](bool success) {
        self->finishFile(file, success);
        int expected = 0;
        if (state->compare_exchange_strong(expected, 1)) return;
        self->run();
      });
      int expected = 0;
      if (state->compare_exchange_strong(expected, 2)) return;
    }
    finish();
  }

 private:
  void finishFile(const std::string& file, bool success) {
    if (success) {
      owner_->moveFile(file);
    } else {
      // 604800 s becomes 604800000000 µs, so a failed file moves on only if it was created over
      // seven days ago; one whose creation date is unknown stays for a later pass.
      const Date expiration = AppClock::now() - std::chrono::microseconds(std::llround(oldFilesCreationDate * 1e6));
      if (owner_->fileManager_->isFileOlder(file, expiration) && owner_->moveFile(file))
        countRolloverStep(RolloverStep::fileGivenUp);
    }
    // Released whatever the outcome, so a file left behind can be claimed again by a later pass.
    owner_->release(file);
  }

  void finish() {
    // Runs after every rename, so the uncompressed files listed next include those this pass
    // moved; a pass with no files still gets here.
    owner_->directoryZipper_->removeAbandonedFiles();
    const auto uncompressed = owner_->dataDirectory_->getUncompressedFiles();
    if (!uncompressed.empty()) owner_->directoryZipper_->compressFiles(uncompressed);
    if (owner_->storageBound_) owner_->storageBound_->enforceSoon();
    annotationPassFinished();
  }

  const std::shared_ptr<FileRolloverVisitAnnotator> owner_;
  const std::vector<std::string> files_;
  std::size_t next_ = 0;
};

FileRolloverVisitAnnotator::FileRolloverVisitAnnotator(std::shared_ptr<IEventDataRecorder> innerDataRecorder,
                                                       std::shared_ptr<IVisitFileAnnotator> visitFileAnnotator,
                                                       std::shared_ptr<IEventDataDirectory> dataDirectory,
                                                       std::shared_ptr<IFileManager> fileManager,
                                                       std::shared_ptr<IDirectoryLogZipper> directoryZipper,
                                                       std::shared_ptr<IOperationDispatcher> passDispatcher,
                                                       std::shared_ptr<StorageBound> storageBound)
    : innerDataRecorder_(std::move(innerDataRecorder)),
      visitFileAnnotator_(std::move(visitFileAnnotator)),
      dataDirectory_(std::move(dataDirectory)),
      fileManager_(std::move(fileManager)),
      directoryZipper_(std::move(directoryZipper)),
      passDispatcher_(std::move(passDispatcher)),
      storageBound_(std::move(storageBound)) {}

void FileRolloverVisitAnnotator::write(EventType type, Date captureTime, const EventDetails& details,
                                       bool outputToFile) {
  // A rollover means the recorder has finished a file, so only then is the directory scanned.
  if (innerDataRecorder_->write(type, captureTime, details, outputToFile) == EventDataFileRecorderResult::rolledOver)
    annotateDirectory();
  // Reported after every write, rolled over or not, with the open file's size so far.
  if (storageBound_) storageBound_->openFileWritten(innerDataRecorder_->currentFileCharacters());
}

void FileRolloverVisitAnnotator::write(std::span<const QueuedEvent> events, const std::function<Date()>& captureClock,
                                       bool outputToFile) {
  if (innerDataRecorder_->write(events, captureClock, outputToFile) == EventDataFileRecorderResult::rolledOver)
    annotateDirectory();
  if (storageBound_) storageBound_->openFileWritten(innerDataRecorder_->currentFileCharacters());
}

void FileRolloverVisitAnnotator::flush() {
  innerDataRecorder_->flush();
  // The flush comes first so the file it finishes is in the listing.
  annotateDirectory();
}

void FileRolloverVisitAnnotator::finishEarlierFiles() { annotateDirectory(); }

bool FileRolloverVisitAnnotator::waitForPasses(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock<std::mutex> lock(claimedMutex_);
  return passesEnded_.wait_until(lock, deadline, [this] { return passes_ == 0; });
}

void FileRolloverVisitAnnotator::annotateDirectory() {
  // Read on the event queue, where the recorder runs, before anything waits.
  const auto current = innerDataRecorder_->currentFilePath();
  std::vector<std::string> files;
  {
    std::lock_guard<std::mutex> lock(claimedMutex_);
    for (auto& file : dataDirectory_->getNonAnnotatedFiles()) {
      if (current && file == *current) continue;
      // insert fails for a file another pass has already claimed, so no file is taken twice.
      if (!claimed_.insert(file).second) continue;
      files.push_back(std::move(file));
    }
  }
  if (storageBound_) storageBound_->hold(files);
  MURRO_TRACE("annotateDirectory()", "Annotating " + std::to_string(files.size()) + " files");
  // A pass is made even with no files, so compression and the storage bound still run; through
  // owner_ it keeps the annotator alive until it ends.
  auto pass = std::make_shared<Pass>(shared_from_this(), std::move(files));
  passDispatcher_->dispatch([pass] { pass->run(); });
}

std::string FileRolloverVisitAnnotator::annotatedPath(const std::string& path) {
  // Only the file's own name changes: a directory above it that happens to
  // contain the prefix keeps its name, or the move could never succeed.
  const auto slash = path.rfind('/');
  const std::size_t nameStart = slash == std::string::npos ? 0 : slash + 1;
  const std::string from = std::string(EventFileType::NON_ANNOTATED.prefix) + "_";
  const std::string to = std::string(EventFileType::UNZIPPED.prefix) + "_";
  auto lower = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  // Only the path's piece is lowercased, so a lower-case `from` matches any case on disk. For
  // "a/b/<from>X", rfind gives 3, nameStart is 4 and the result is "a/b/<to>X". A name without the
  // prefix comes back unchanged.
  if (lower(path.substr(nameStart, from.size())) != from) return path;
  return path.substr(0, nameStart) + to + path.substr(nameStart + from.size());
}

bool FileRolloverVisitAnnotator::moveFile(const std::string& path) {
  const std::string destination = annotatedPath(path);
  // An unchanged path means the name lacked the prefix, and the file manager is then never asked.
  if (destination == path || !fileManager_->moveFile(path, destination)) {
    MURRO_TRACE_ERROR("moveFile(_:)", "Unable to move " + path + " after annotation");
    return false;
  }
  countRolloverStep(RolloverStep::fileMovedOn);
  return true;
}

void FileRolloverVisitAnnotator::release(const std::string& path) {
  {
    std::lock_guard<std::mutex> lock(claimedMutex_);
    claimed_.erase(path);
  }
  // Called outside claimedMutex_, so StorageBound never runs while the claim lock is held.
  if (storageBound_) storageBound_->release({path});
}

}  // namespace murro
