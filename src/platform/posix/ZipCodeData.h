#pragma once
// The offline geocoder's data file: the US ZIP-code centroids of the npm
// package "zipcodes", turned at build time (tools/zipcode-data) into a file
// that is checked and used as it lies, with nothing parsed or built at run
// time.
//
// Layout, every integer little-endian:
//
//   header, 32 bytes
//     char[8]  magic "MURROZIP"
//     u32      format version (1)
//     u32      record size (24)
//     u32      record count
//     u32      string pool size in bytes
//     u32      CRC-32 of the whole file with this field read as zero
//     u32      zero
//   records, one per ZIP code, in the order of an implicit balanced k-d
//   tree: the node of records [lo, hi) is record lo + (hi - lo) / 2, its
//   lower half lies before it and its upper half after it
//     i32 x3   the centroid as a unit vector (x, y, z) times 2^30, rounded
//     u32      city: offset into the string pool
//     u32      ZIP code, 0 to 99999 (five digits with leading zeros)
//     u8       city: length in bytes
//     char[2]  state, two capital letters
//     u8       the axis this node splits on: 0 x, 1 y, 2 z
//   string pool: the city names, UTF-8, one after the other
//
// Points on the unit sphere make straight-line (chord) distance order the
// same as distance along the earth, so the tree search needs no
// trigonometry beyond turning the query into a unit vector.
#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "base/Result.h"

namespace murro {

namespace zipcode_data {

inline constexpr std::string_view kMagic{"MURROZIP", 8};
inline constexpr std::uint32_t kVersion = 1;
inline constexpr std::size_t kHeaderSize = 32;
inline constexpr std::size_t kRecordSize = 24;
inline constexpr std::size_t kChecksumOffset = 24;
// Far beyond the forty-odd thousand US ZIP codes; a count past these is a
// damaged header, not data, and is refused before anything is allocated.
inline constexpr std::uint32_t kMaxRecords = 1u << 20;
inline constexpr std::uint32_t kMaxPoolBytes = 64u << 20;
inline constexpr std::uint32_t kMaxZip = 99999;
// Unit-vector components are stored as integers of this scale: about 6 mm
// on the earth's surface per step, the same everywhere on the sphere.
inline constexpr double kUnitScale = 1073741824.0;  // 2^30

// The checksum the header carries for `file` (at least kHeaderSize bytes).
std::uint32_t checksum(std::string_view file);

// Whether a city name may stand in the file: whole, shortest-form UTF-8
// without control characters. Names end up in property lists and JSON event
// lines, whose writers must never meet anything else.
bool isCleanText(std::string_view text);

}  // namespace zipcode_data

// One ZIP area as the data file gives it.
struct ZipCodeMatch {
  std::string zip;  // five digits
  std::string city;
  std::string state;          // two capital letters
  double distanceMetres = 0;  // from the query to the centroid, along the earth
};

class ZipCodeData {
 public:
  // Checks the whole file before any of it is used: header, sizes, checksum,
  // every record's values and the tree's order. The error says what is wrong
  // (never more than a short text, whatever the bytes hold).
  static Result<ZipCodeData> parse(std::string bytes);
  // Reads and parses the file at `path`; the error names the path.
  static Result<ZipCodeData> load(const std::string& path);

  std::size_t size() const { return count_; }
  std::size_t fileBytes() const { return bytes_.size(); }

  // The centroid nearest to the position; of centroids equally near, the one
  // with the lowest ZIP code, so the answer never depends on the tree's
  // shape. REQUIRES: finite latitude within +-90 and longitude within +-180.
  ZipCodeMatch nearest(double latitude, double longitude) const;

 private:
  ZipCodeData(std::string bytes, std::size_t count) : bytes_(std::move(bytes)), count_(count) {}

  std::string bytes_;
  std::size_t count_ = 0;
};

}  // namespace murro
