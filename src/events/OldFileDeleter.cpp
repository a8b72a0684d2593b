/*
 * Deletes event files created before a cutoff of now minus an expiration interval, and counts the
 * events each one held before it is removed. deleteFiles works out the cutoff once and passes each
 * path to deleteOldFile. deleteOldFile skips files that are too new or have no creation date,
 * counts the gunzipped lines, removes the file and records an oldEventFileDeleted event. The batch
 * then adds up the deleted files and events and reports them once, as a traced error and to the
 * activity observers, but only when at least one file was deleted.
 */
#include "events/OldFileDeleter.h"

#include <cmath>
#include <string_view>

#include "app/AppClock.h"
#include "app/DateTexts.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "events/Zipper.h"

namespace murro {
namespace {

// Lines with something on them: event files end each line with a newline,
// and a cut-short last line still held an event.
std::size_t countLines(std::string_view text) {
  std::size_t lines = 0;
  std::size_t start = 0;
  // Example: "a\n\nb" counts 2. The empty piece between the two newlines is skipped, and the
  // unterminated "b" still counts.
  while (start < text.size()) {
    const auto end = text.find('\n', start);
    const auto stop = end == std::string_view::npos ? text.size() : end;
    if (stop > start) ++lines;
    start = stop + 1;
  }
  return lines;
}

}  // namespace

std::optional<std::size_t> eventsInFile(IFileManager& fileManager, const std::string& path, bool compressed) {
  const auto bytes = fileManager.readFile(path, "OldFileDeleter");
  // A failed read, or a failed gunzip below, gives none rather than zero, so an unreadable file
  // can be told apart from an empty one.
  if (!bytes) return std::nullopt;
  const std::string_view raw(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  if (!compressed) return countLines(raw);
  const auto text = Zipper::gunzipMembers(raw);
  if (!text) return std::nullopt;
  return countLines(text.value());
}

OldFileDeleter::OldFileDeleter(std::shared_ptr<IFileManager> fileManager, std::shared_ptr<ISdkEventRecorder> recorder)
    : fileManager_(std::move(fileManager)), recorder_(std::move(recorder)) {}

void OldFileDeleter::deleteFiles(const std::vector<std::string>& files, double expirationInterval) {
  // The interval is in seconds and is rounded to whole microseconds; 604800 puts the cutoff seven
  // days before now.
  const Date expirationDate = AppClock::now() - std::chrono::microseconds(std::llround(expirationInterval * 1e6));
  std::size_t deleted = 0;
  std::size_t events = 0;
  std::size_t unreadable = 0;
  for (const auto& path : files) {
    const auto cost = deleteOldFile(path, expirationDate);
    if (!cost) continue;
    ++deleted;
    if (cost->events)
      events += *cost->events;
    else
      ++unreadable;
  }
  if (deleted == 0) return;
  std::string message =
      "Deleted " + std::to_string(deleted) + " event files holding " + std::to_string(events) + " events";
  if (unreadable) message += " (" + std::to_string(unreadable) + " of the files could not be read)";
  // Days are rounded half away from zero: 129600 seconds (1.5 days) reads as 2.
  message +=
      " that had waited more than " + std::to_string(std::llround(expirationInterval / 86400)) + " days for an upload";
  MURRO_TRACE_ERROR("deleteFiles(_:expirationInterval:)", message);
  notifySdkActivity([&](ISdkActivityObserver& o) { o.expiredFilesDeleted(deleted, events); });
}

std::optional<OldFileDeleter::Deleted> OldFileDeleter::deleteOldFile(const std::string& path, Date expirationDate) {
  const auto attributes = fileManager_->attributesOfFile(path);
  if (!attributes) return std::nullopt;
  if (!attributes->creationDate) {
    MURRO_TRACE_ERROR("deleteOldFile(_:expirationDate:)", "Create date on file: " + path + " could not be found.");
    return std::nullopt;
  }
  // Only strictly older files go; a file created exactly at the cutoff is kept.
  if (!(*attributes->creationDate < expirationDate)) return std::nullopt;
  // Counted before the file goes: the count is what the loss is measured in.
  Deleted cost;
  cost.events = eventsInFile(*fileManager_, path, true);
  if (auto removed = fileManager_->removeFile(path); !removed) {
    MURRO_TRACE_ERROR("deleteOldFile(_:expirationDate:)",
                      "Could not delete " + path + ": " + removed.error().message());
    return std::nullopt;
  }
  // An injected recorder is used if there is one; otherwise the process-wide one is looked up at
  // each deletion.
  auto recorder = recorder_ ? recorder_ : sharedEventRecorder();
  if (recorder)
    recorder->write(EventType::oldEventFileDeleted,
                    EventDetails{{"file", path},
                                 {"create_date", DateTexts::usLocaleFormatter().format(*attributes->creationDate)}});
  return cost;
}

}  // namespace murro
