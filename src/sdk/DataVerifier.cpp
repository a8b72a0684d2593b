/*
 * Runs one end-to-end check of data collection on top of the running strategy. start registers for
 * configuration changes and forces a pull, and the change that follows hands the strategy a
 * synthetic visit. The strategy's visitComplete marks the sensor pull as over, and a later
 * uploadEvents call uploads only if that mark is set. uploaded reports the result to activity
 * observers and detaches from the strategy. The mutex guards the two flags that make the hand-over
 * and each upload happen once.
 */
#include "sdk/DataVerifier.h"

#include "app/AppClock.h"
#include "app/AppFlags.h"
#include "app/DateTexts.h"
#include "base/Uuid.h"
#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"

namespace murro {

DataVerifier::DataVerifier(std::shared_ptr<IConfigurationController> configController,
                           std::shared_ptr<IConfigurationManager> configManager,
                           std::shared_ptr<ISdkEventUploader> uploader,
                           std::shared_ptr<IVisitToTimedLocationPullStrategy> strategy,
                           std::shared_ptr<IConcurrentVisitDefaults> visitDefaults,
                           std::shared_ptr<IOperationDispatcher> dispatcher)
    : configController_(std::move(configController)),
      configManager_(std::move(configManager)),
      uploader_(std::move(uploader)),
      strategy_(std::move(strategy)),
      visitDefaults_(std::move(visitDefaults)),
      dispatcher_(std::move(dispatcher)) {}

// The strategy listener is removed before it is added, so calling start twice leaves a single
// registration. The forced pull comes last, so both registrations are in place before its change
// can arrive.
void DataVerifier::start() {
  configManager_->addToConfigurationChangeCallBack(shared_from_this());
  strategy_->removeListener(shared_from_this());
  strategy_->addListener(shared_from_this());
  configController_->forcePullConfig();
}

void DataVerifier::onConfigChange(const Configuration&) {
  {
    // Only the first change after start counts: the pull it forced.
    std::lock_guard<std::mutex> lock(mutex_);
    if (visitHandedOver_) return;
    visitHandedOver_ = true;
  }
  configManager_->removeFromConfigurationChangeCallBack(shared_from_this());
  const Date now = AppClock::now();
  // The visit runs from the distant past to now, with a fresh UUID and with the visit id and
  // departure correlation id taken from the visit defaults.
  const Visit visit(kLatitude, kLongitude, 20.0, distantPastDate(), now, makeUuidString(), visitDefaults_->getVisitId(),
                    visitDefaults_->getParentCorrelationId(VisitType::departure), false, true, now, true);
  // A strategy that does not also implement IVisitCallback is handed no visit.
  if (auto callback = std::dynamic_pointer_cast<IVisitCallback>(strategy_)) callback->visitOccured(visit);
}

void DataVerifier::visitComplete() {
  // The queued call holds only a weak pointer, so a verifier that has been released drops the call
  // instead of being kept alive by the queue.
  std::weak_ptr<DataVerifier> weak = weak_from_this();
  dispatcher_->dispatch([weak] {
    auto self = weak.lock();
    if (!self) return;
    MURRO_TRACE("visitComplete()", "Finished Pulling Sensors");
    std::lock_guard<std::mutex> lock(self->mutex_);
    self->sensorPullingAfterVisitComplete_ = true;
  });
}

void DataVerifier::uploadEvents() {
  std::weak_ptr<DataVerifier> weak = weak_from_this();
  dispatcher_->dispatch([weak] {
    auto self = weak.lock();
    if (!self) return;
    {
      std::lock_guard<std::mutex> lock(self->mutex_);
      // The flag is checked and cleared under one lock. An annotation pass that runs before the
      // visit is complete uploads nothing, and only the first pass after it uploads.
      if (!self->sensorPullingAfterVisitComplete_) return;
      self->sensorPullingAfterVisitComplete_ = false;
    }
    MURRO_TRACE("uploadEvents()", "Uploading Events");
    // The upload runs on the event dispatcher and captures self strongly, which keeps the verifier
    // alive while the upload is pending.
    DefaultOperationDispatcher::eventDispatcher()->dispatch([self] {
      self->uploader_->forceLFEventUpload([self](const UploadEventArgs& args) { self->uploaded(args); }, false);
    });
  });
}

void DataVerifier::uploaded(const UploadEventArgs& args) {
  if (!args.success) {
    MURRO_TRACE("uploadEvents()", "Error While Uploading Data");
    // In the user's own words for a date: the user is to hold it against the
    // clock the phone shows.
    MURRO_TRACE("uploadEvents()", "This can happen if the time on the phone is not current. The time on the phone is " +
                                      DateTexts::localDateFormatter().format(AppClock::now()) +
                                      ". If this is more than 10 mins in the past or future, please change the time "
                                      "on the phone to be the current time and retry.");
  } else {
    MURRO_TRACE("uploadEvents()", "Successfully Uploaded Data");
  }
  notifySdkActivity([&](ISdkActivityObserver& o) { o.dataVerificationFinished(args.success); });
  // Debug notifications are switched off after every result, whether the upload succeeded or
  // failed.
  strategy_->removeListener(shared_from_this());
  AppFlags::setDebugNotifications(false);
}

}  // namespace murro
