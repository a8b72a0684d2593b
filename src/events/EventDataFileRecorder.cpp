#include "events/EventDataFileRecorder.h"

#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/Tracer.h"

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

EventDataFileRecorderResult EventDataFileRecorder::write(EventType type, Date captureTime,
                                                         const EventDetails& details, bool outputToFile) {
  auto result = EventDataFileRecorderResult::written;
  if (eventDataFile_ && maxCharsPerFile_ < eventDataFile_->numCharactersWritten()) {
    flush();
    createNewFile();
    result = EventDataFileRecorderResult::rolledOver;
  } else if (!eventDataFile_) {
    createNewFile();
  }

  std::string line = converter_->convert(details, type, captureTime);
  // The echo text is built only when someone will see it: this runs for every event.
  const bool echo = outputToFile && !isLogKind(type) &&
                    Tracer::consoleLogger().isConsoleLoggingEnabled().value_or(false);
  std::string echoText = echo ? std::string(eventDescription(type)) + ": " + line : std::string();

  if (!eventDataFile_) {
    Tracer::unRecordableError("EventDataFileRecorder: unable to write event data file");
  } else {
    eventDataFile_->writeLine(std::move(line));
  }
  if (echo) Tracer::consoleLogger().log(echoText);
  return result;
}

void EventDataFileRecorder::flush() {
  MURRO_TRACE("flush()", "");
  if (!eventDataFile_) return;
  eventDataFile_->close();
  eventDataFile_.reset();
}

void EventDataFileRecorder::createNewFile() {
  eventDataFile_ = dataDirectory_->createNewFile(eventFileType_);
  if (!eventDataFile_)
    MURRO_TRACE_ERROR("createNewFile()",
                      "dataDirectory failed to create a new " + std::string(eventFileType_.prefix) + " " +
                          std::string(eventFileType_.ext));
}

}  // namespace murro
