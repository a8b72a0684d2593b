#include "upload/MurroEventUploader.h"

#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"

namespace murro {
namespace {
constexpr const char* kQueueUpload = "queueUpload(_:checkWifi:)";
constexpr const char* kUploadFiles = "uploadFiles(_:uploadComplete:)";
}  // namespace

MurroEventUploader::MurroEventUploader(std::string logsDirectory, double uploadInterval, MurroEventUploaderParts parts)
    : logsDirectory_(std::move(logsDirectory)),
      description_("MurroEventUploader:" + logsDirectory_),
      parts_(std::move(parts)),
      uploadInterval_(uploadInterval) {}

double MurroEventUploader::uploadInterval() const {
  std::lock_guard lock(mutex_);
  return uploadInterval_;
}

void MurroEventUploader::attachPreUploadStep(std::function<void()> step) {
  std::lock_guard lock(mutex_);
  preUploadStep_ = std::move(step);
}

void MurroEventUploader::startAlarm() {
  std::lock_guard lock(mutex_);
  replaceAlarm();
}

void MurroEventUploader::updateAlarmWith(double newUploadInterval) {
  std::lock_guard lock(mutex_);
  if (newUploadInterval == uploadInterval_) return;
  MURRO_TRACE("updateAlarmWith(newUploadInterval:)", description_ + ": Updating upload interval to " +
                                                         secondsText(newUploadInterval) +
                                                         " (old=" + secondsText(uploadInterval_) + ")");
  uploadInterval_ = newUploadInterval;
  replaceAlarm();
}

void MurroEventUploader::replaceAlarm() {
  if (uploadAlarm_) uploadAlarm_->stop();
  // The alarm holds its callback for its whole life; a weak reference keeps
  // the two from keeping each other alive.
  std::weak_ptr<MurroEventUploader> weak = weak_from_this();
  uploadAlarm_ = parts_.alarmFactory->createRepeatable(parts_.defaults, alarmKey(), uploadInterval_,
                                                       parts_.alarmScheduler, [weak] {
                                                         if (auto self = weak.lock()) self->uploadAlarmFired();
                                                       });
  if (uploadAlarm_) uploadAlarm_->start();
}

void MurroEventUploader::uploadAlarmFired() {
  MURRO_TRACE("uploadAlarmFired()", "");
  requestPass(nullptr, false);
}

void MurroEventUploader::forceUpload(UploadCallback callback, bool checkWifi) {
  MURRO_TRACE("forceUpload(_:checkWifi:)", "");
  // A forced upload always has a caller to tell; a null callback would be
  // taken for an alarm firing.
  if (!callback) callback = [](const UploadEventArgs&) {};
  requestPass(std::move(callback), checkWifi);
}

void MurroEventUploader::requestPass(UploadCallback callback, bool checkWifi) {
  {
    std::lock_guard lock(passMutex_);
    const bool alarm = !callback;
    if (waiting_.empty() || waiting_.back().checkWifi != checkWifi || (alarm && waiting_.back().alarmFired))
      waiting_.push_back(Pass{checkWifi, {}, false});
    Pass& pass = waiting_.back();
    if (alarm) {
      pass.alarmFired = true;
    } else {
      pass.callbacks.push_back(std::move(callback));
    }
  }
  auto self = shared_from_this();
  parts_.uploadDispatcher->dispatch([self] { self->startNextPass(); });
}

bool MurroEventUploader::waitUntilIdle(std::chrono::steady_clock::time_point deadline) {
  std::unique_lock lock(passMutex_);
  return idle_.wait_until(lock, deadline, [this] { return !passRunning_ && waiting_.empty(); });
}

// Runs on `uploadDispatcher`; does nothing while a pass runs (the pass
// starts the next one when it ends) or when nothing waits.
void MurroEventUploader::startNextPass() {
  Pass pass;
  {
    std::lock_guard lock(passMutex_);
    if (passRunning_ || waiting_.empty()) return;
    pass = std::move(waiting_.front());
    waiting_.pop_front();
    passRunning_ = true;
  }
  auto self = shared_from_this();
  queueUpload(pass.checkWifi,
              [self, pass](const std::optional<UploadEventArgs>& result) { self->passFinished(pass, result); });
}

void MurroEventUploader::passFinished(const Pass& pass, const std::optional<UploadEventArgs>& result) {
  if (result) {
    for (const auto& callback : pass.callbacks) callback(*result);
    if (pass.alarmFired) logUploadDetails(*result);
  }
  bool more;
  {
    std::lock_guard lock(passMutex_);
    passRunning_ = false;
    more = !waiting_.empty();
  }
  idle_.notify_all();
  if (more) {
    auto self = shared_from_this();
    parts_.uploadDispatcher->dispatch([self] { self->startNextPass(); });
  }
}

void MurroEventUploader::queueUpload(bool checkWifi, AttemptCompletion done) {
  std::function<void()> step;
  {
    std::lock_guard lock(mutex_);
    step = preUploadStep_;
  }
  if (step) step();

  // Files set aside as damaged are never sent; they go when a good file
  // of their age would have, so they cannot pile up. One call, so that the
  // pass's loss is told once.
  auto expiring = parts_.dataDirectory->getCompressedFiles();
  for (auto& aside : parts_.dataDirectory->getSetAsideFiles()) expiring.push_back(std::move(aside));
  parts_.oldFileDeleter->deleteFiles(expiring, kExpirationInterval);
  // After the expiry: what goes at seven days anyway is not counted twice.
  if (parts_.storageBound) parts_.storageBound->enforce();
  const auto files = parts_.dataDirectory->getCompressedFiles();
  if (files.empty()) {
    MURRO_TRACE(kQueueUpload, "No files to upload");
    done(UploadEventArgs{{}, 0, true});
    return;
  }
  if (checkWifi && !parts_.networkHelper->isConnectedToWifi()) {
    MURRO_TRACE_ERROR(kQueueUpload, "No Wifi");
    done(UploadEventArgs{{}, 0, false});
    return;
  }
  MURRO_TRACE(kQueueUpload, "Uploading " + std::to_string(files.size()) + " files");
  notifySdkActivity([&](ISdkActivityObserver& o) { o.uploadAttemptStarted(description_, files.size()); });
  uploadFiles(files, std::move(done));
}

void MurroEventUploader::uploadFiles(const std::vector<std::string>& files, AttemptCompletion uploadComplete) {
  double totalFileSize = 0;
  for (const auto& file : files) {
    if (auto attributes = parts_.fileManager->attributesOfFile(file))
      totalFileSize += static_cast<double>(attributes->size);
  }
  MURRO_TRACE(kUploadFiles, Tracer::toJSON(PlistValue(PlistDict{{"totalFileSize", totalFileSize}})));
  auto sender = parts_.createHttpDataDirectorySender(parts_.dataFileSender, parts_.fileManager);
  // Until the pass ends, a file it sends is not the bound's to delete: it may
  // be in the bucket already.
  auto bound = parts_.storageBound;
  if (bound) bound->hold(files);
  sender->concatenateAndSendFiles(
      files, kChunkSize,
      [description = description_](const PayloadOutcome& outcome) {
        notifySdkActivity([&](ISdkActivityObserver& o) {
          PayloadOutcome named = outcome;
          named.uploader = description;
          o.uploadPayloadFinished(named);
        });
      },
      [description = description_](const std::string& path, const std::string& why) {
        notifySdkActivity([&](ISdkActivityObserver& o) { o.compressedFileSetAside(description, path, why); });
      },
      [description = description_, files, totalFileSize, bound,
       uploadComplete = std::move(uploadComplete)](DirectorySendResult result) {
        if (bound) bound->release(files);
        const bool ok = result == DirectorySendResult::allAccepted;
        notifySdkActivity([&](ISdkActivityObserver& o) { o.uploadAttemptFinished(description, ok, files.size()); });
        // Nothing went out and every file stays for an attempt once the user
        // is back: the host hears of this attempt as little as of one that
        // never ran.
        if (result == DirectorySendResult::withheld) {
          MURRO_TRACE(kUploadFiles, "Uploader " + description + ": Upload withheld outside the US");
          uploadComplete(std::nullopt);
          return;
        }
        MURRO_TRACE(kUploadFiles, "Uploader " + description + (ok ? ": Upload success" : ": Upload failed"));
        uploadComplete(UploadEventArgs{files, totalFileSize, ok});
      });
}

void MurroEventUploader::logUploadDetails(const UploadEventArgs& args) {
  auto recorder = parts_.recorder ? parts_.recorder : sharedEventRecorder();
  recorder->write(EventType::filesUploaded,
                  EventDetails{{"uploader", description_},
                               {"fileCount", static_cast<std::int64_t>(args.filesUploaded.size())},
                               {"totalFileSize", args.totalFileSize},
                               {"success", args.success}});
}

}  // namespace murro
