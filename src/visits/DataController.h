#pragma once
// Opens the object database of one model: the file "<model name>.sqlite" in
// the documents directory, a store on it and a context with its own queue.
// Each value is made once, on first use, from whichever thread asks first.
// Every controller of a model opens the same file with a store of its own.
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include "platform/Dispatch.h"
#include "platform/Files.h"
#include "platform/ObjectDatabase.h"

namespace murro {

class DataController {
 public:
  // On the installed platform's files and dispatch.
  explicit DataController(std::string modelName);
  DataController(std::string modelName, std::shared_ptr<IFileLocations> files, std::shared_ptr<IDispatch> dispatch);

  const std::string& modelName() const { return modelName_; }

  std::optional<std::string> applicationDocumentsDirectory();
  // Null, with the error traced, when the SDK ships no such model.
  const ObjectModel* managedObjectModel();
  // Null, with the error traced, when the file could not be opened as a store.
  std::shared_ptr<IPersistentStore> persistentStoreCoordinator();
  // Always made; without a store every use of it fails.
  std::shared_ptr<IObjectContext> managedObjectContext();

 private:
  const std::string modelName_;
  const std::shared_ptr<IFileLocations> files_;
  const std::shared_ptr<IDispatch> dispatch_;

  std::once_flag documentsOnce_, modelOnce_, coordinatorOnce_, contextOnce_;
  std::optional<std::string> documents_;
  const ObjectModel* model_ = nullptr;
  std::shared_ptr<IPersistentStore> coordinator_;
  std::shared_ptr<IObjectContext> context_;
};

}  // namespace murro
