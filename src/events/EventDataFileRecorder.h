#pragma once
// Appends each event as one JSON line to the current event file and starts a
// new file once the current one has passed its character limit. Not
// thread-safe: it runs only on the event queue.
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <span>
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
  // The events in order, each with its capture time read from `captureClock`
  // when its turn comes, written as each alone would be (the same files, the
  // same rollover points), in as few write(2) calls as the rollovers allow.
  // `rolledOver` when any of them started a new file.
  virtual EventDataFileRecorderResult write(std::span<const QueuedEvent> events,
                                            const std::function<Date()>& captureClock, bool outputToFile) {
    auto result = EventDataFileRecorderResult::written;
    for (const auto& event : events)
      if (write(event.type, captureClock(), event.details.unpack(), outputToFile) ==
          EventDataFileRecorderResult::rolledOver)
        result = EventDataFileRecorderResult::rolledOver;
    return result;
  }
  // Closes the current file; the next write opens a new one.
  virtual void flush() = 0;
  // The file the recorder is writing into, if one is open: rollover actions
  // must leave it alone.
  virtual std::optional<std::string> currentFilePath() const = 0;
  // How much the current file holds, in the characters its rollover counts;
  // 0 when none is open.
  virtual std::int64_t currentFileCharacters() const { return 0; }
};

class EventDataFileRecorder final : public IEventDataRecorder {
 public:
  EventDataFileRecorder(std::shared_ptr<IEventConverter> converter, std::shared_ptr<IEventDataDirectory> dataDirectory,
                        std::int64_t maxCharsPerFile, std::int64_t maxNumberOfFilesToUpload,
                        EventFileType eventFileType);

  EventDataFileRecorderResult write(EventType type, Date captureTime, const EventDetails& details,
                                    bool outputToFile) override;
  EventDataFileRecorderResult write(std::span<const QueuedEvent> events, const std::function<Date()>& captureClock,
                                    bool outputToFile) override;
  void flush() override;
  std::optional<std::string> currentFilePath() const override;
  std::int64_t currentFileCharacters() const override;

  std::int64_t maxNumberOfFilesToUpload() const { return maxNumberOfFilesToUpload_; }

 private:
  void createNewFile();
  // Rolls over if due and stages the event's line in the current file; the
  // caller writes the staged lines.
  EventDataFileRecorderResult stage(EventType type, Date captureTime, PackedDetails details, bool outputToFile);

  const std::shared_ptr<IEventConverter> converter_;
  const std::shared_ptr<IEventDataDirectory> dataDirectory_;
  const std::int64_t maxCharsPerFile_;
  const std::int64_t maxNumberOfFilesToUpload_;
  const EventFileType eventFileType_;
  std::unique_ptr<IEventDataFile> eventDataFile_;
  // One line's JSON, reused for every event so converting allocates nothing
  // once it has grown to a line's size.
  std::string line_;
  // A single event's details, packed as the queue hands batches over.
  PackedTape packed_;
  // While no file can be made for want of space: the episode's error has
  // been recorded, and the events dropped since it began.
  bool outOfSpace_ = false;
  std::uint64_t droppedInEpisode_ = 0;
};

}  // namespace murro
