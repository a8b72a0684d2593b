/*
 * Turns each event into one JSON line, stages it in the open event file and writes each call's
 * staged lines together. Rollover is checked before every event, so a batch can finish one file
 * and start the next partway through; files are created lazily. Without a file, events are dropped
 * and counted, with one error per out-of-space episode.
 */
#include "events/EventDataFileRecorder.h"

#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "events/RolloverCounts.h"

namespace murro {

EventDataFileRecorder::EventDataFileRecorder(std::shared_ptr<IEventConverter> converter,
                                             std::shared_ptr<IEventDataDirectory> dataDirectory,
                                             std::int64_t maxCharsPerFile, std::int64_t maxNumberOfFilesToUpload,
                                             EventFileType eventFileType)
    : converter_(std::move(converter)),
      dataDirectory_(std::move(dataDirectory)),
      maxCharsPerFile_(maxCharsPerFile),
      maxNumberOfFilesToUpload_(maxNumberOfFilesToUpload),
      eventFileType_(std::move(eventFileType)) {}

EventDataFileRecorderResult EventDataFileRecorder::write(EventType type, Date captureTime, const EventDetails& details,
                                                         bool outputToFile) {
  // packed_ is reused across calls; clearing it first leaves only this event's details.
  packed_.clear();
  packed_.append(details);
  const auto result = stage(type, captureTime, packed_.all(), outputToFile);
  // The single line is written now; a null file means the event was dropped and nothing was
  // staged.
  if (eventDataFile_) eventDataFile_->writeStagedLines();
  return result;
}

EventDataFileRecorderResult EventDataFileRecorder::write(std::span<const QueuedEvent> events,
                                                         const std::function<Date()>& captureClock, bool outputToFile) {
  auto result = EventDataFileRecorderResult::written;
  // captureClock is read once per event, in order, just before that event is staged.
  for (const auto& event : events)
    if (stage(event.type, captureClock(), event.details, outputToFile) == EventDataFileRecorderResult::rolledOver)
      result = EventDataFileRecorderResult::rolledOver;
  // One write for the lines staged since the last rollover; earlier ones were written when flush
  // closed their file.
  if (eventDataFile_) eventDataFile_->writeStagedLines();
  return result;
}

std::optional<std::string> EventDataFileRecorder::currentFilePath() const {
  if (!eventDataFile_) return std::nullopt;
  return eventDataFile_->filePath();
}

std::int64_t EventDataFileRecorder::currentFileCharacters() const {
  return eventDataFile_ ? eventDataFile_->numCharactersWritten() : 0;
}

EventDataFileRecorderResult EventDataFileRecorder::stage(EventType type, Date captureTime, PackedDetails details,
                                                         bool outputToFile) {
  auto result = EventDataFileRecorderResult::written;
  // Rolls over only once the count is strictly above the limit, checked before the new line. With
  // a limit of 100, a file at 100 takes one more line and one at 101 is closed first, so a file
  // can pass its limit by its last line.
  if (eventDataFile_ && maxCharsPerFile_ < eventDataFile_->numCharactersWritten()) {
    // flush() closes the file, which first writes the lines staged before
    // this one: they belong to the file being finished.
    flush();
    createNewFile();
    result = EventDataFileRecorderResult::rolledOver;
  } else if (!eventDataFile_) {
    createNewFile();
  }

  line_.clear();
  converter_->convertInto(line_, details, type, captureTime);
  // The echo text is built only when someone will see it: this runs for every event.
  const bool echo =
      outputToFile && !isLogKind(type) && Tracer::consoleLogger().isConsoleLoggingEnabled().value_or(false);
  std::string echoText = echo ? std::string(eventDescription(type)) + ": " + line_ : std::string();

  // No file means createNewFile failed, normally for lack of space; the event is counted and
  // observers are told, but it is still echoed.
  if (!eventDataFile_) {
    ++droppedInEpisode_;
    notifySdkActivity([type](ISdkActivityObserver& o) { o.eventDropped(eventDescription(type)); });
  } else {
    eventDataFile_->stageLine(line_);
  }
  if (echo) Tracer::consoleLogger().log(echoText);
  return result;
}

void EventDataFileRecorder::flush() {
  MURRO_TRACE("flush()", "");
  if (!eventDataFile_) return;
  eventDataFile_->close();
  eventDataFile_.reset();
  // Counted only when a file was actually open and closed.
  countRolloverStep(RolloverStep::fileFinished);
}

void EventDataFileRecorder::createNewFile() {
  eventDataFile_ = dataDirectory_->createNewFile(eventFileType_);
  // A full disk stays full for a while and every event asks again: one
  // error says when the episode began, one trace when it ended and what it
  // cost, instead of an error per event pushing every other one out of the
  // store.
  if (!eventDataFile_ && !outOfSpace_) {
    // Only the first failure of an episode resets the count and reports; later failures just keep
    // dropping events.
    outOfSpace_ = true;
    droppedInEpisode_ = 0;
    // Creation is refused at the threshold or below, so a threshold of 10 is reported as less than
    // 11 MB.
    const std::string message = "Less than " + std::to_string(kMinFreeMegabytesToWrite + 1) + " MB free: no new " +
                                std::string(eventFileType_.prefix) + " file, events are dropped until there is room";
    Tracer::unRecordableError("EventDataFileRecorder: " + message);
    MURRO_TRACE_ERROR("createNewFile()", message);
  } else if (eventDataFile_ && outOfSpace_) {
    outOfSpace_ = false;
    MURRO_TRACE("createNewFile()", "Room again for event files; " + std::to_string(droppedInEpisode_) +
                                       " events were dropped while the disk was nearly full");
  }
}

}  // namespace murro
