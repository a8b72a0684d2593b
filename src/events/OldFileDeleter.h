#pragma once
// Deletes files that are too old to be worth uploading, recording each
// deletion as an event so the loss is visible in the data, and each batch
// that lost anything as one stored error with the files and events it
// cost, so that an outage that cost data is visible on the device too.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "events/FileManager.h"
#include "events/ISdkEventRecorder.h"

namespace murro {

// The events an event file holds (its lines with something on them, a
// cut-short last line included), gunzipped first when `compressed`; none
// when it cannot be read. What deleting the file costs.
std::optional<std::size_t> eventsInFile(IFileManager& fileManager, const std::string& path, bool compressed);

class IOldFileDeleter {
 public:
  virtual ~IOldFileDeleter() = default;
  // Deletes each compressed event file created more than
  // `expirationInterval` seconds before now.
  virtual void deleteFiles(const std::vector<std::string>& files, double expirationInterval) = 0;
};

class OldFileDeleter final : public IOldFileDeleter {
 public:
  // `recorder` null means the process-wide recorder.
  explicit OldFileDeleter(std::shared_ptr<IFileManager> fileManager,
                          std::shared_ptr<ISdkEventRecorder> recorder = nullptr);

  void deleteFiles(const std::vector<std::string>& files, double expirationInterval) override;
  // What deleting one file cost: none when it was kept; the events it held,
  // none when they could not be read.
  struct Deleted {
    std::optional<std::size_t> events;
  };
  std::optional<Deleted> deleteOldFile(const std::string& path, Date expirationDate);

 private:
  const std::shared_ptr<IFileManager> fileManager_;
  const std::shared_ptr<ISdkEventRecorder> recorder_;
};

}  // namespace murro
