#pragma once
// The geocoder's look-up as it was before the data file: the entries of the
// ZIP-code table in memory, as points on the unit sphere in a k-d tree built
// at load (nanoflann). Kept as the yardstick of the data file: the benchmark
// measures against it and the tests check the file's answers by it.
#include <memory>
#include <optional>
#include <vector>

#include "ZipCodeSource.h"

namespace murro {

class ZipCodeReferenceIndex {
 public:
  explicit ZipCodeReferenceIndex(std::vector<ZipCodeEntry> entries);
  ~ZipCodeReferenceIndex();

  struct Hit {
    const ZipCodeEntry* entry;
    double distanceMetres;
  };
  // The nearest entry (any of equally near ones). REQUIRES: coordinates in range.
  Hit nearest(double latitude, double longitude) const;

  const std::vector<ZipCodeEntry>& entries() const { return entries_; }

 private:
  class Tree;
  std::vector<ZipCodeEntry> entries_;
  std::unique_ptr<Tree> tree_;
};

}  // namespace murro
