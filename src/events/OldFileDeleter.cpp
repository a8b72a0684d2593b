#include "events/OldFileDeleter.h"

#include <cmath>

#include "diagnostics/Tracer.h"
#include "sdk/PellikAppContext.h"

namespace murro {

OldFileDeleter::OldFileDeleter(std::shared_ptr<IFileManager> fileManager, std::shared_ptr<ISdkEventRecorder> recorder)
    : fileManager_(std::move(fileManager)), recorder_(std::move(recorder)) {}

void OldFileDeleter::deleteFiles(const std::vector<std::string>& files, double expirationInterval) {
  const Date expirationDate =
      PellikAppContext::getCurrentDate() - std::chrono::microseconds(std::llround(expirationInterval * 1e6));
  for (const auto& path : files) deleteOldFile(path, expirationDate);
}

void OldFileDeleter::deleteOldFile(const std::string& path, Date expirationDate) {
  const auto attributes = fileManager_->attributesOfFile(path);
  if (!attributes) return;
  if (!attributes->creationDate) {
    MURRO_TRACE_ERROR("deleteOldFile(_:expirationDate:)", "Create date on file: " + path + " could not be found.");
    return;
  }
  if (!(*attributes->creationDate < expirationDate)) return;
  auto recorder = recorder_ ? recorder_ : sharedEventRecorder();
  if (recorder)
    recorder->write(EventType::oldEventFileDeleted,
                    EventDetails{{"file", path},
                                 {"create_date", PellikAppContext::usLocaleFormatter().format(*attributes->creationDate)}});
  fileManager_->removeFile(path);
}

}  // namespace murro
