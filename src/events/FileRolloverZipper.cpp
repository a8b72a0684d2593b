/*
 * Passes writes to the file recorder and, whenever it finishes a file, compresses the directory's
 * uncompressed files within the same call, leaving out the file the recorder still has open.
 * Nothing is claimed or queued, so each call lists the directory afresh.
 */
#include "events/FileRolloverZipper.h"

#include <algorithm>

#include "events/DirectoryLogZipper.h"
#include "events/EventDataDirectory.h"

namespace murro {

FileRolloverZipper::FileRolloverZipper(std::shared_ptr<IEventDataRecorder> innerDataRecorder,
                                       std::shared_ptr<IDirectoryLogZipper> directoryZipper,
                                       std::shared_ptr<IEventDataDirectory> dataDirectory)
    : innerDataRecorder_(std::move(innerDataRecorder)),
      directoryZipper_(std::move(directoryZipper)),
      dataDirectory_(std::move(dataDirectory)) {}

void FileRolloverZipper::write(EventType type, Date captureTime, const EventDetails& details, bool outputToFile) {
  if (innerDataRecorder_->write(type, captureTime, details, outputToFile) == EventDataFileRecorderResult::rolledOver)
    compressDirectory();
}

void FileRolloverZipper::write(std::span<const QueuedEvent> events, const std::function<Date()>& captureClock,
                               bool outputToFile) {
  if (innerDataRecorder_->write(events, captureClock, outputToFile) == EventDataFileRecorderResult::rolledOver)
    compressDirectory();
}

void FileRolloverZipper::flush() {
  innerDataRecorder_->flush();
  compressDirectory();
}

void FileRolloverZipper::finishEarlierFiles() {
  // Done first, so the listing that follows is taken after abandoned files are gone.
  directoryZipper_->removeAbandonedFiles();
  compressDirectory();
}

void FileRolloverZipper::compressDirectory() {
  auto files = dataDirectory_->getUncompressedFiles();
  if (const auto current = innerDataRecorder_->currentFilePath())
    files.erase(std::remove(files.begin(), files.end(), *current), files.end());
  if (!files.empty()) directoryZipper_->compressFiles(files);
}

}  // namespace murro
