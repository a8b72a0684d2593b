#pragma once
// A chain head that only compresses: when the file recorder finishes a file,
// the directory's annotated-kind files are compressed, except the one the
// recorder is still writing (a recorder that writes annotated-kind files
// directly would otherwise have its open file taken from under it).
#include <memory>
#include <span>
#include <string>

#include "events/EventDataFileRecorder.h"
#include "events/IPostFileRolloverActionPerformer.h"

namespace murro {

class IDirectoryLogZipper;
class IEventDataDirectory;

class FileRolloverZipper final : public IPostFileRolloverActionPerformer {
 public:
  FileRolloverZipper(std::shared_ptr<IEventDataRecorder> innerDataRecorder,
                     std::shared_ptr<IDirectoryLogZipper> directoryZipper,
                     std::shared_ptr<IEventDataDirectory> dataDirectory);

  void write(EventType type, Date captureTime, const EventDetails& details, bool outputToFile) override;
  void write(std::span<const QueuedEvent> events, const std::function<Date()>& captureClock,
             bool outputToFile) override;
  void flush() override;
  void finishEarlierFiles() override;
  std::string description() const override { return "FileRolloverZipper"; }

 private:
  void compressDirectory();

  const std::shared_ptr<IEventDataRecorder> innerDataRecorder_;
  const std::shared_ptr<IDirectoryLogZipper> directoryZipper_;
  const std::shared_ptr<IEventDataDirectory> dataDirectory_;
};

}  // namespace murro
