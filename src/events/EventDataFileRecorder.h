#pragma once
// Appends each event as one JSON line to the current event file and starts a
// new file once the current one has passed its character limit. Not
// thread-safe: it runs only on the event queue.
#include <cstdint>
#include <memory>
#include <string>

#include "events/EventDataDirectory.h"
#include "events/EventFileType.h"
#include "events/EventToJsonConverter.h"
#include "events/IPostFileRolloverActionPerformer.h"

namespace murro {

enum class EventDataFileRecorderResult {
  rolledOver,  // the write closed the current file and started the next
  written,     // the line went into the file that was already open
};

class IEventDataRecorder {
 public:
  virtual ~IEventDataRecorder() = default;
  virtual EventDataFileRecorderResult write(EventType type, Date captureTime, const EventDetails& details,
                                            bool outputToFile) = 0;
  // Closes the current file; the next write opens a new one.
  virtual void flush() = 0;
};

class EventDataFileRecorder final : public IEventDataRecorder {
 public:
  EventDataFileRecorder(std::shared_ptr<IEventConverter> converter, std::shared_ptr<IEventDataDirectory> dataDirectory,
                        std::int64_t maxCharsPerFile, std::int64_t maxNumberOfFilesToUpload,
                        EventFileType eventFileType);

  EventDataFileRecorderResult write(EventType type, Date captureTime, const EventDetails& details,
                                    bool outputToFile) override;
  void flush() override;

  std::int64_t maxNumberOfFilesToUpload() const { return maxNumberOfFilesToUpload_; }

 private:
  void createNewFile();

  const std::shared_ptr<IEventConverter> converter_;
  const std::shared_ptr<IEventDataDirectory> dataDirectory_;
  const std::int64_t maxCharsPerFile_;
  const std::int64_t maxNumberOfFilesToUpload_;
  const EventFileType eventFileType_;
  std::unique_ptr<IEventDataFile> eventDataFile_;
};

}  // namespace murro
