#pragma once
// The IANA time zone of a coordinate, offline, from the tz-lookup npm package
// (public domain). Its tz.js is one minified function holding a quadtree of
// zones as a string literal and the zone names as an array literal; this reads
// both out of the script and walks the tree exactly as the script does, so a
// coordinate gets the answer node would give.
//
// The script comes from outside the project: parse() checks every node any
// coordinate can reach, so a lookup that parsed never reads outside the tree
// and never descends more than kMaxDepth levels.
#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/Result.h"

namespace pelliksim {

class TimeZoneLookup {
 public:
  // Levels below the 7.5-degree top grid. Each halves the cell; at 24 a cell
  // is about 5 cm across, far finer than any border the data draws (the
  // package's tree is 9 deep).
  static constexpr int kMaxDepth = 24;
  static constexpr std::size_t kMaxFileBytes = std::size_t{16} << 20;

  // Reads tz-lookup's tz.js. Errors name the file and say what is wrong.
  static murro::Result<TimeZoneLookup> load(const std::string& tzJsPath);
  // Where a tool reads tz.js unless told: the copy installed with it (or
  // the build tree's), the first of the installation's candidates that
  // exists, else the first, so that the error names where it belongs.
  static std::string installedDataPath();
  // The same from the script's text: the tree string (the script's first
  // string literal, characters '#'..'Z', at least the top grid), the zone
  // names (the first array literal after it), and every node reachable from
  // the top grid inside the tree and at most kMaxDepth deep.
  static murro::Result<TimeZoneLookup> parse(std::string_view tzJsText);

  // The zone at a coordinate, or none when it lies outside every land zone:
  // not finite or out of range (where the script throws), the north pole, or
  // where the data answers with a nautical zone ("Etc/GMT", "Etc/GMT+5", ...:
  // the open sea). "Etc/UTC" is an answer: the data gives it to parts of
  // Antarctica that keep no other zone.
  std::optional<std::string> zoneAt(double latitude, double longitude) const;

 private:
  TimeZoneLookup() = default;

  // Each node's value, 56 * (c1 - '#') + (c2 - '#'): below firstZone_ an
  // inner node, from there a zone.
  std::vector<std::uint16_t> nodes_;
  std::vector<std::string> zones_;
  std::vector<bool> nautical_;  // by zone index
  std::uint32_t firstZone_ = 0;
};

}  // namespace pelliksim
