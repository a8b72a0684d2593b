/*
 * Opens one model's object database lazily as a chain: documents directory, then bundled model,
 * then the SQLite store, then a context on its own serial queue. Each link is built once under its
 * own once_flag, and later calls return the stored result, even a failed (empty or null) one. The
 * store needs the model and the directory, and the context needs the store, so asking for the
 * context alone builds the whole chain. A failure is traced once and is never retried by this
 * controller.
 */
#include "visits/DataController.h"

#include <utility>

#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "visits/VisitModel.h"

namespace murro {

DataController::DataController(std::string modelName)
    : DataController(std::move(modelName), platform().files, platform().dispatch) {
  pinPlatform();  // its database lives in this sandbox
}

DataController::DataController(std::string modelName, std::shared_ptr<IFileLocations> files,
                               std::shared_ptr<IDispatch> dispatch)
    : modelName_(std::move(modelName)), files_(std::move(files)), dispatch_(std::move(dispatch)) {}

std::optional<std::string> DataController::applicationDocumentsDirectory() {
  std::call_once(documentsOnce_, [this] {
    // Without file locations, or with an empty path, documents_ stays empty for good, because
    // call_once does not run again after a normal return.
    std::string directory = files_ ? files_->documentsDirectory() : std::string();
    if (!directory.empty()) documents_ = std::move(directory);
  });
  return documents_;
}

const ObjectModel* DataController::managedObjectModel() {
  std::call_once(modelOnce_, [this] {
    model_ = bundledObjectModel(modelName_);
    if (!model_) MURRO_TRACE_ERROR("managedObjectModel", "no model named " + modelName_ + " found");
  });
  return model_;
}

std::shared_ptr<IPersistentStore> DataController::persistentStoreCoordinator() {
  // An early return still completes the once_flag, so any failure leaves coordinator_ null for the
  // controller's lifetime.
  std::call_once(coordinatorOnce_, [this] {
    const ObjectModel* model = managedObjectModel();
    if (!model) return;
    auto documents = applicationDocumentsDirectory();
    if (!documents) {
      MURRO_TRACE_ERROR("persistentStoreCoordinator", "couldn't get application documents directory");
      return;
    }
    // For model "Visit", the store opens "<documents>/Visit.sqlite".
    auto opened = openOrReplaceSqliteStore(*model, *documents + "/" + modelName_ + ".sqlite");
    if (!opened) {
      MURRO_TRACE_ERROR("persistentStoreCoordinator", "error while creating coordinator " + opened.error());
      return;
    }
    // The old file is kept for diagnosis; what it held is lost to the SDK.
    if (opened.value().replaced) MURRO_TRACE_ERROR("persistentStoreCoordinator", *opened.value().replaced);
    coordinator_ = std::move(opened).value().store;
  });
  return coordinator_;
}

std::shared_ptr<IObjectContext> DataController::managedObjectContext() {
  std::call_once(contextOnce_, [this] {
    // The context is made even when the store is null. Its queue label ends with the model name,
    // so each model gets its own queue.
    context_ = makeObjectContext(dispatch_->makeSerialQueue("tavlo:DataController:" + modelName_),
                                 persistentStoreCoordinator());
  });
  return context_;
}

}  // namespace murro
