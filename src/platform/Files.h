#pragma once
// Where the SDK keeps its files inside the host's sandbox.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"

namespace murro {

// Below this many free bytes the SDK starts no new file of its own (event
// files, its log): what room is left belongs to the host app, and a phone
// whose disk is full misbehaves everywhere. Counted in whole megabytes of
// 2^20 bytes, so anything short of 11 MiB is too little.
inline constexpr std::uint64_t kMinFreeMegabytesToWrite = 10;
inline bool hasRoomToWrite(std::uint64_t freeBytes) { return freeBytes / (1024 * 1024) > kMinFreeMegabytesToWrite; }

class IFileLocations {
 public:
  virtual ~IFileLocations() = default;
  virtual std::string sandboxDirectory() const = 0;
  virtual std::string documentsDirectory() const = 0;  // <sandbox>/Documents
  virtual std::string libraryDirectory() const = 0;    // <sandbox>/Library
  // Free bytes on the file system holding `path`; none when unknown.
  virtual std::optional<std::uint64_t> freeSpaceBytes(const std::string& path) const = 0;
  // When the SDK made the file at `path`, on the platform clock; none when
  // unknown. File ages (the seven-day rules) are measured against "now" on
  // that same clock, which in a simulation is not the file system's.
  virtual std::optional<Date> creationDate(const std::string& path) const = 0;
  // Told right after the SDK has created a file it will later age.
  virtual void fileCreated(const std::string& path) = 0;
};

}  // namespace murro
