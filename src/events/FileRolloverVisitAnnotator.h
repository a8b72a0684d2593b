#pragma once
// The head of the SDK's file-writing chain: writes go to the file recorder;
// whenever that recorder finishes a file (a size rollover or a flush), the
// finished files of the directory are annotated with their visit, given
// their annotated names and compressed for upload.
//
// A pass leaves alone the file the recorder is still writing and any file
// an earlier pass is still annotating (passes overlap while one waits for
// the geocoder), so no file is renamed or compressed under its writer and
// none is annotated twice.
//
// Only the choice of files happens where the recorder runs. Reading a
// finished file back, annotating, renaming and compressing it run on the
// pass queue: done on the event queue they held up every event behind a
// rollover for as long as a megabyte of lines took to parse and compress.
#include <condition_variable>
#include <memory>
#include <mutex>
#include <set>
#include <span>
#include <string>

#include "events/EventDataFileRecorder.h"
#include "events/IPostFileRolloverActionPerformer.h"

namespace murro {

class IDirectoryLogZipper;
class IEventDataDirectory;
class IFileManager;
class IOperationDispatcher;
class IVisitFileAnnotator;
class StorageBound;

class FileRolloverVisitAnnotator final : public IPostFileRolloverActionPerformer,
                                         public std::enable_shared_from_this<FileRolloverVisitAnnotator> {
 public:
  FileRolloverVisitAnnotator(std::shared_ptr<IEventDataRecorder> innerDataRecorder,
                             std::shared_ptr<IVisitFileAnnotator> visitFileAnnotator,
                             std::shared_ptr<IEventDataDirectory> dataDirectory,
                             std::shared_ptr<IFileManager> fileManager,
                             std::shared_ptr<IDirectoryLogZipper> directoryZipper,
                             std::shared_ptr<IOperationDispatcher> passDispatcher,
                             std::shared_ptr<StorageBound> storageBound = nullptr);

  void write(EventType type, Date captureTime, const EventDetails& details, bool outputToFile) override;
  void write(std::span<const QueuedEvent> events, const std::function<Date()>& captureClock,
             bool outputToFile) override;
  void flush() override;
  void finishEarlierFiles() override;
  bool waitForPasses(std::chrono::steady_clock::time_point deadline) override;
  std::string description() const override { return "FileRolloverVisitAnnotator"; }

  // Age after which a file that cannot be annotated moves on unannotated.
  static constexpr double oldFilesCreationDate = 604800;  // 7 days

  // The annotated name of a vedf_ file: the same directory and UUID, "edf_".
  static std::string annotatedPath(const std::string& path);

 private:
  class Pass;
  // Takes the directory's finished files on the event queue and starts a
  // pass over them on the pass queue; a pass goes on on the geocoder's
  // thread when it has to wait.
  void annotateDirectory();
  // Moves a file to its annotated name; false (logged) when it stays.
  bool moveFile(const std::string& path);
  void release(const std::string& path);

  const std::shared_ptr<IEventDataRecorder> innerDataRecorder_;
  const std::shared_ptr<IVisitFileAnnotator> visitFileAnnotator_;
  const std::shared_ptr<IEventDataDirectory> dataDirectory_;
  const std::shared_ptr<IFileManager> fileManager_;
  const std::shared_ptr<IDirectoryLogZipper> directoryZipper_;
  const std::shared_ptr<IOperationDispatcher> passDispatcher_;
  // Told which files a pass works on, and asked to run once a pass has
  // compressed; none where nothing bounds the storage.
  const std::shared_ptr<StorageBound> storageBound_;

  std::mutex claimedMutex_;
  std::set<std::string> claimed_;  // files a running pass has taken
  std::size_t passes_ = 0;         // passes made and not yet ended; under claimedMutex_
  std::condition_variable passesEnded_;
};

}  // namespace murro
