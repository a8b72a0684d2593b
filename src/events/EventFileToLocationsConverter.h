#pragma once
// Reads the location fixes back out of an event file. The file is outside
// input as far as this reader goes: lines cut short by a crash or a full
// disk, empty lines, foreign text and values of the wrong type give no
// reading, never a failure.
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Date.h"
#include "events/LocationReadingFromEventFile.h"

namespace murro {

class IFileManager;

class IEventFileToLocationsConverter {
 public:
  virtual ~IEventFileToLocationsConverter() = default;
  // The readings in file order; empty when the file cannot be read.
  virtual std::vector<LocationReadingFromEventFile> convertFileToLocations(const std::string& filePath) = 0;
};

class EventFileToLocationsConverter final : public IEventFileToLocationsConverter {
 public:
  explicit EventFileToLocationsConverter(std::shared_ptr<IFileManager> fileManager);

  std::vector<LocationReadingFromEventFile> convertFileToLocations(const std::string& filePath) override;

  // The readings of a file's text; `now` stands in for dates that do not parse.
  static std::vector<LocationReadingFromEventFile> locationsFromText(std::string_view text, Date now);

 private:
  const std::shared_ptr<IFileManager> fileManager_;
};

}  // namespace murro
