/*
 * Builds a binary ZIP code file from entries. Each checked entry becomes a fixed-size record
 * holding a unit-sphere position scaled to integers, the ZIP, the state and a reference into a
 * pool of city names. The records are arranged as an implicit k-d tree. Entries are sorted first,
 * so the output depends only on their contents and not on their input order. After layOut, the
 * header and records are written little-endian, the name pool is appended, and a checksum of the
 * buffer is stored at kChecksumOffset.
 */
#include "ZipCodeDataWriter.h"

#include <algorithm>
#include <array>
#include <cmath>
#include <cstdint>
#include <tuple>
#include <unordered_map>

#include "platform/posix/ZipCodeData.h"

namespace murro {
namespace {

using namespace zipcode_data;

constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;

struct Item {
  // c is the scaled unit vector. axis is set by layOut and records the axis on which that record
  // splits its range.
  std::array<std::int32_t, 3> c;
  std::uint32_t zip;
  std::uint32_t cityOffset;
  std::uint8_t cityLength;
  char state[2];
  std::uint8_t axis;
};

// Little-endian: 0x01020304 is written as the bytes 04 03 02 01.
void putU32(std::string& out, std::size_t at, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out[at + i] = static_cast<char>((v >> (8 * i)) & 0xFF);
}

std::int32_t scaled(double component) {
  const double v = std::round(component * kUnitScale);
  // A component lies in [-1, 1], so after scaling it lies in ±kUnitScale. The clamp keeps rounding
  // from stepping past that range before the int32 cast.
  return static_cast<std::int32_t>(std::clamp(v, -kUnitScale, kUnitScale));
}

// Lays records [lo, hi) out as the implicit k-d tree the reader walks: the
// middle record splits on the axis the range spreads most along, with the
// records not above it before it and the rest after. Ties go by ZIP code so
// the layout depends on the entries only.
void layOut(std::vector<Item>& items, std::size_t lo, std::size_t hi) {
  if (lo >= hi) return;
  std::array<std::int64_t, 3> min{INT64_MAX, INT64_MAX, INT64_MAX}, max{INT64_MIN, INT64_MIN, INT64_MIN};
  for (std::size_t i = lo; i < hi; ++i)
    for (int a = 0; a < 3; ++a) {
      min[a] = std::min<std::int64_t>(min[a], items[i].c[a]);
      max[a] = std::max<std::int64_t>(max[a], items[i].c[a]);
    }
  // The strict > keeps the lower axis when two spreads are equal.
  int axis = 0;
  for (int a = 1; a < 3; ++a)
    if (max[a] - min[a] > max[axis] - min[axis]) axis = a;
  // For lo = 0 and hi = 4, mid is 2: records 0 and 1 go to the left subtree, record 3 goes to the
  // right, and record 2 is the split.
  const std::size_t mid = lo + (hi - lo) / 2;
  std::nth_element(items.begin() + static_cast<std::ptrdiff_t>(lo), items.begin() + static_cast<std::ptrdiff_t>(mid),
                   items.begin() + static_cast<std::ptrdiff_t>(hi), [axis](const Item& a, const Item& b) {
                     // Breaking ties by ZIP makes the order strict for distinct ZIPs, so the
                     // chosen middle record does not depend on how the input happened to be
                     // ordered.
                     return a.c[axis] != b.c[axis] ? a.c[axis] < b.c[axis] : a.zip < b.zip;
                   });
  items[mid].axis = static_cast<std::uint8_t>(axis);
  layOut(items, lo, mid);
  layOut(items, mid + 1, hi);
}

}  // namespace

Result<std::string> writeZipCodeData(const std::vector<ZipCodeEntry>& input) {
  if (input.empty()) return fail(std::string("no ZIP code to write"));
  if (input.size() > kMaxRecords) return fail("too many ZIP codes (" + std::to_string(input.size()) + ")");
  std::vector<const ZipCodeEntry*> entries;
  for (const auto& e : input) entries.push_back(&e);
  // Sorting by the full tuple gives the same order for any permutation of the input. Pointers are
  // sorted so the entries are not copied.
  std::sort(entries.begin(), entries.end(), [](const ZipCodeEntry* a, const ZipCodeEntry* b) {
    return std::tie(a->zip, a->city, a->state, a->latitude, a->longitude) <
           std::tie(b->zip, b->city, b->state, b->latitude, b->longitude);
  });

  std::string pool;
  std::unordered_map<std::string, std::uint32_t> cityOffsets;  // each name once
  std::vector<Item> items;
  items.reserve(entries.size());
  for (const ZipCodeEntry* e : entries) {
    const bool zipOk =
        e->zip.size() == 5 && std::all_of(e->zip.begin(), e->zip.end(), [](char c) { return c >= '0' && c <= '9'; });
    const bool stateOk = e->state.size() == 2 &&
                         std::all_of(e->state.begin(), e->state.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    if (!zipOk || !stateOk || e->city.size() > 255 || !isCleanText(e->city) || !std::isfinite(e->latitude) ||
        !std::isfinite(e->longitude) || std::fabs(e->latitude) > 90 || std::fabs(e->longitude) > 180)
      return fail("ZIP code entry \"" + e->zip + "\" is out of form");
    // A repeated city name reuses the first offset, so the pool only grows for names not seen
    // before.
    auto [it, added] = cityOffsets.try_emplace(e->city, static_cast<std::uint32_t>(pool.size()));
    if (added) pool += e->city;
    // Checked after the append, so a pool that just went over the limit is still refused.
    if (pool.size() > kMaxPoolBytes) return fail(std::string("the city names are too long together"));
    const double lat = e->latitude * kDegreesToRadians;
    const double lon = e->longitude * kDegreesToRadians;
    Item item{};
    // Converts to a point on the unit sphere: latitude 0 and longitude 90 give (0, 1, 0), and the
    // north pole gives (0, 0, 1).
    item.c = {scaled(std::cos(lat) * std::cos(lon)), scaled(std::cos(lat) * std::sin(lon)), scaled(std::sin(lat))};
    // The five digits checked above parse to at most 99999, and "02134" becomes 2134.
    item.zip = static_cast<std::uint32_t>(std::stoul(e->zip));
    item.cityOffset = it->second;
    item.cityLength = static_cast<std::uint8_t>(e->city.size());
    item.state[0] = e->state[0];
    item.state[1] = e->state[1];
    items.push_back(item);
  }
  layOut(items, 0, items.size());

  // The buffer is zero-filled, so any header byte not written below stays 0.
  std::string out(kHeaderSize + items.size() * kRecordSize, '\0');
  out.replace(0, kMagic.size(), kMagic);
  putU32(out, 8, kVersion);
  putU32(out, 12, kRecordSize);
  putU32(out, 16, static_cast<std::uint32_t>(items.size()));
  putU32(out, 20, static_cast<std::uint32_t>(pool.size()));
  for (std::size_t i = 0; i < items.size(); ++i) {
    const Item& item = items[i];
    const std::size_t at = kHeaderSize + i * kRecordSize;
    // Casting int32 to uint32 keeps the two's-complement bits, so negative components round-trip.
    for (int a = 0; a < 3; ++a) putU32(out, at + 4 * a, static_cast<std::uint32_t>(item.c[a]));
    putU32(out, at + 12, item.cityOffset);
    putU32(out, at + 16, item.zip);
    out[at + 20] = static_cast<char>(item.cityLength);
    out[at + 21] = item.state[0];
    out[at + 22] = item.state[1];
    out[at + 23] = static_cast<char>(item.axis);
  }
  // The pool follows the records, so cityOffset counts from the pool's start rather than from the
  // file's start.
  out += pool;
  // The checksum is computed over the finished buffer before its own slot is written.
  putU32(out, kChecksumOffset, checksum(out));
  return out;
}

}  // namespace murro
