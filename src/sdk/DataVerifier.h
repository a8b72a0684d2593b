#pragma once
// The host's end-to-end data check: pull the configuration, hand the running
// strategy a synthetic visit, let the sensor pull run, and once the visit's
// event files are annotated upload them into the bucket's verification
// folder, saying at the end whether that worked.
#include <memory>
#include <mutex>

#include "config/ConfigurationChangeListener.h"
#include "config/ConfigurationController.h"
#include "scheduling/OperationDispatcher.h"
#include "sensing/ConcurrentVisitDefaults.h"
#include "sensing/VisitToTimedLocationPullStrategy.h"
#include "upload/SdkEventUploader.h"

namespace murro {

class DataVerifier final : public ConfigurationChangeListener,
                           public IVisitToTimedLocationCallback,
                           public std::enable_shared_from_this<DataVerifier> {
 public:
  // Where the synthetic visit is: a fixed place inside the United States.
  static constexpr double kLatitude = 34.0274938;
  static constexpr double kLongitude = -118.3898094;

  DataVerifier(std::shared_ptr<IConfigurationController> configController,
               std::shared_ptr<IConfigurationManager> configManager, std::shared_ptr<ISdkEventUploader> uploader,
               std::shared_ptr<IVisitToTimedLocationPullStrategy> strategy,
               std::shared_ptr<IConcurrentVisitDefaults> visitDefaults,
               std::shared_ptr<IOperationDispatcher> dispatcher);

  void start();
  void onConfigChange(const Configuration& config) override;
  void visitComplete() override;
  // After a pass has annotated the event files: uploads them once the
  // synthetic visit's sensor pull is over.
  void uploadEvents();

 private:
  void uploaded(const UploadEventArgs& args);

  const std::shared_ptr<IConfigurationController> configController_;
  const std::shared_ptr<IConfigurationManager> configManager_;
  const std::shared_ptr<ISdkEventUploader> uploader_;
  const std::shared_ptr<IVisitToTimedLocationPullStrategy> strategy_;
  const std::shared_ptr<IConcurrentVisitDefaults> visitDefaults_;
  const std::shared_ptr<IOperationDispatcher> dispatcher_;
  std::mutex mutex_;
  bool visitHandedOver_ = false;                  // GUARDED_BY(mutex_)
  bool sensorPullingAfterVisitComplete_ = false;  // GUARDED_BY(mutex_)
};

}  // namespace murro
