#pragma once
// Where the SDK keeps its files inside the host's sandbox.
#include <cstdint>
#include <optional>
#include <string>

namespace murro {

class IFileLocations {
 public:
  virtual ~IFileLocations() = default;
  virtual std::string sandboxDirectory() const = 0;
  virtual std::string documentsDirectory() const = 0;  // <sandbox>/Documents
  virtual std::string libraryDirectory() const = 0;    // <sandbox>/Library
  // Free bytes on the file system holding `path`; none when unknown.
  virtual std::optional<std::uint64_t> freeSpaceBytes(const std::string& path) const = 0;
};

}  // namespace murro
