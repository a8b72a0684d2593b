/*
 * Checks and queries the geocoder data file, which is held as one byte string in memory. load
 * reads the whole file, and parse checks the header, sizes, checksum, every record and the k-d
 * tree order before building a ZipCodeData. nearest relies on those checks and walks the implicit
 * tree with Search, reading through a View over the same bytes. A View is rebuilt from the bytes
 * and the count on each use, so the object keeps nothing else.
 */
#include "platform/posix/ZipCodeData.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <zlib.h>

#include <algorithm>
#include <array>
#include <bit>
#include <cerrno>
#include <cmath>
#include <cstring>
#include <limits>
#include <vector>

#include "base/Utf8.h"

namespace murro {
namespace {

using namespace zipcode_data;

// Mean earth radius, used to turn the chord found by the search into a distance along the surface.
constexpr double kEarthRadiusMetres = 6371008.8;
constexpr double kDegreesToRadians = 3.14159265358979323846 / 180.0;
// Largest file the header limits allow. load compares the file size against it before allocating,
// so an oversized file is refused without reading it.
constexpr std::size_t kMaxFileBytes = kHeaderSize + std::size_t{kMaxRecords} * kRecordSize + kMaxPoolBytes;

// Field offsets inside a record.
constexpr std::size_t kCityOffsetAt = 12;
constexpr std::size_t kZipAt = 16;
constexpr std::size_t kCityLengthAt = 20;
constexpr std::size_t kStateAt = 21;
constexpr std::size_t kAxisAt = 23;

std::uint32_t readU32(const char* p) {
  std::uint32_t v;
  std::memcpy(&v, p, sizeof v);
  // Fields are stored little-endian, so only a big-endian host swaps the bytes. memcpy lets the
  // value be read from any alignment.
  if constexpr (std::endian::native == std::endian::big) v = __builtin_bswap32(v);
  return v;
}

// Reinterprets the same bits as a signed value, so 0xFFFFFFFF gives -1.
std::int32_t readI32(const char* p) { return static_cast<std::int32_t>(readU32(p)); }

}  // namespace

bool zipcode_data::isCleanText(std::string_view s) {
  const auto scalars = utf8Scalars(s);
  // False when the bytes are not UTF-8 that utf8Scalars accepts (it gives no value), or when any
  // scalar is a control character.
  return scalars && std::none_of(scalars->begin(), scalars->end(), isControlScalar);
}

namespace {

// Non-owning window over the record array and the string pool. Record i starts i * 24 bytes in,
// and its first 12 bytes are the x, y and z coordinates.
struct View {
  const char* records;
  std::size_t count;
  const char* pool;

  const char* record(std::size_t i) const { return records + i * kRecordSize; }
  // Axis 0, 1 or 2 reads the i32 at byte 0, 4 or 8 of the record.
  std::int32_t coordinate(std::size_t i, int axis) const { return readI32(record(i) + 4 * axis); }
  int axis(std::size_t i) const { return static_cast<unsigned char>(record(i)[kAxisAt]); }
  std::uint32_t zip(std::size_t i) const { return readU32(record(i) + kZipAt); }
};

std::string recordError(std::size_t i, const std::string& what) { return "record " + std::to_string(i) + " " + what; }

Result<bool> checkRecords(const View& view, std::uint32_t poolBytes) {
  for (std::size_t i = 0; i < view.count; ++i) {
    const char* r = view.record(i);
    // Checked first because checkTreeOrder and the search use this value to index arrays of three.
    if (view.axis(i) > 2) return fail(recordError(i, "has a split axis other than x, y or z"));
    if (view.zip(i) > kMaxZip) return fail(recordError(i, "has a ZIP code of more than five digits"));
    for (int k = 0; k < 2; ++k)
      if (r[kStateAt + k] < 'A' || r[kStateAt + k] > 'Z')
        return fail(recordError(i, "has a state that is not two capital letters"));
    // Widened to 64 bits so offset plus length cannot wrap: offset 0xFFFFFFF0 with length 32 sums
    // to 4294967328, which is beyond any pool, instead of wrapping to 16.
    const std::uint64_t cityOffset = readU32(r + kCityOffsetAt);
    const std::uint64_t cityLength = static_cast<unsigned char>(r[kCityLengthAt]);
    if (cityOffset + cityLength > poolBytes) return fail(recordError(i, "names a city outside the string pool"));
    if (!isCleanText(std::string_view(view.pool + cityOffset, cityLength)))
      return fail(recordError(i, "has a city name that is not clean UTF-8"));
    double norm = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double c = view.coordinate(i, axis) / kUnitScale;
      norm += c * c;
    }
    // Coordinates are rounded to steps of 1/2^30, so the squared norm of a true unit vector misses
    // 1 by far less than 1e-6. Anything further off is not a point on the sphere.
    if (!(std::fabs(norm - 1) < 1e-6)) return fail(recordError(i, "is not a point on the unit sphere"));
  }
  return true;
}

// Every record must lie inside the box its ancestors' splits leave it: that
// is what lets the search skip a half, so a file out of order would answer
// with a centroid that is not the nearest.
Result<bool> checkTreeOrder(const View& view) {
  // A range of records together with the box, in stored integer units, that its ancestors' splits
  // allow.
  struct Cell {
    std::size_t lo, hi;
    std::array<std::int64_t, 3> min, max;
  };
  constexpr std::int64_t kLow = std::numeric_limits<std::int32_t>::min();
  constexpr std::int64_t kHigh = std::numeric_limits<std::int32_t>::max();
  // The root box spans the whole i32 range, so the root node always passes.
  std::vector<Cell> stack{{0, view.count, {kLow, kLow, kLow}, {kHigh, kHigh, kHigh}}};
  while (!stack.empty()) {
    const Cell cell = stack.back();
    stack.pop_back();
    // An empty range holds no node.
    if (cell.lo >= cell.hi) continue;
    // Uses the same midpoint rule as the file layout and as Search::visit, so all three agree on
    // which record is a range's node.
    const std::size_t mid = cell.lo + (cell.hi - cell.lo) / 2;
    for (int axis = 0; axis < 3; ++axis) {
      const std::int64_t c = view.coordinate(mid, axis);
      // Bounds are inclusive, because a record equal to a split value may lie in either half.
      if (c < cell.min[axis] || c > cell.max[axis]) return fail(recordError(mid, "is out of k-d tree order"));
    }
    const int axis = view.axis(mid);
    const std::int64_t split = view.coordinate(mid, axis);
    Cell lower{cell.lo, mid, cell.min, cell.max};
    // Both halves keep the split as an inclusive bound: with a split at x = 100, the lower box
    // ends at 100 and the upper box starts at 100.
    lower.max[axis] = split;
    Cell upper{mid + 1, cell.hi, cell.min, cell.max};
    upper.min[axis] = split;
    stack.push_back(lower);
    stack.push_back(upper);
  }
  return true;
}

// Ranges this small are scanned whole: cheaper than walking their tree.
constexpr std::size_t kScanBelow = 8;

// Holds the query in stored units (a unit vector times 2^30) and the best record so far, with its
// squared distance in those same units.
struct Search {
  const View& view;
  double q[3];
  // Infinity makes the first record considered always win. best = 0 is only a placeholder until
  // then, and parse guarantees that at least one record exists.
  double bestDistance = std::numeric_limits<double>::infinity();
  std::size_t best = 0;
  // How far the query lies outside the current cell along each axis; their
  // squares add up to a lower bound of its distance to anything in the cell.
  double outside[3] = {0, 0, 0};

  void consider(std::size_t i) {
    double d = 0;
    for (int axis = 0; axis < 3; ++axis) {
      const double delta = q[axis] - view.coordinate(i, axis);
      d += delta * delta;
    }
    // On equal distances the lower ZIP wins, so the result does not depend on the order of the
    // visits.
    if (d < bestDistance || (d == bestDistance && view.zip(i) < view.zip(best))) {
      bestDistance = d;
      best = i;
    }
  }

  // `bound`: the lower bound for the cell of records [lo, hi). Equal bounds
  // are visited, not only smaller ones: an equally near centroid with a
  // lower ZIP code may lie there.
  void visit(std::size_t lo, std::size_t hi, double bound) {
    // Every record of a small range is considered, so the tie rule still sees each candidate.
    if (hi - lo < kScanBelow) {
      for (std::size_t i = lo; i < hi; ++i) consider(i);
      return;
    }
    const std::size_t mid = lo + (hi - lo) / 2;
    consider(mid);
    const int axis = view.axis(mid);
    const double delta = q[axis] - view.coordinate(mid, axis);
    // delta <= 0 means the query is at or below the split, so the lower half is the near side.
    // Searching it first shrinks bestDistance early, which prunes more of the far side.
    const bool lowerFirst = delta <= 0;
    visit(lowerFirst ? lo : mid + 1, lowerFirst ? mid : hi, bound);
    const double before = outside[axis];
    // Swaps this axis's old contribution for delta squared, because the far cell lies at least
    // |delta| away along this axis. Example: a bound of 9 that includes outside 3 on this axis,
    // with delta 4, gives 9 - 9 + 16 = 16.
    const double farBound = bound - before * before + delta * delta;
    // Uses <= rather than <, so a far cell that could hold an equally near centroid with a lower
    // ZIP is still visited.
    if (farBound <= bestDistance) {
      outside[axis] = delta;
      visit(lowerFirst ? mid + 1 : lo, lowerFirst ? hi : mid, farBound);
      // Restored so that sibling and parent calls see their own cell's offsets again.
      outside[axis] = before;
    }
  }
};

}  // namespace

std::uint32_t zipcode_data::checksum(std::string_view file) {
  const auto* bytes = reinterpret_cast<const Bytef*>(file.data());
  static constexpr Bytef kZero[4] = {0, 0, 0, 0};
  uLong crc = crc32_z(0L, Z_NULL, 0);
  crc = crc32_z(crc, bytes, kChecksumOffset);
  // The four checksum bytes are fed as zeros, so the builder could compute the value before
  // writing it into that field.
  crc = crc32_z(crc, kZero, sizeof kZero);
  // Requires file.size() >= kChecksumOffset + 4; parse checks the header size before calling this.
  crc = crc32_z(crc, bytes + kChecksumOffset + 4, file.size() - kChecksumOffset - 4);
  return static_cast<std::uint32_t>(crc);
}

Result<ZipCodeData> ZipCodeData::parse(std::string bytes) {
  if (bytes.empty()) return fail(std::string("the file is empty"));
  if (bytes.size() < kHeaderSize)
    return fail("the file is truncated: " + std::to_string(bytes.size()) + " bytes, shorter than its header");
  const char* h = bytes.data();
  if (std::string_view(h, kMagic.size()) != kMagic) return fail(std::string("not a geocoder data file (wrong magic)"));
  const std::uint32_t version = readU32(h + 8);
  if (version != kVersion)
    return fail("format version " + std::to_string(version) + ", this SDK reads version " + std::to_string(kVersion));
  const std::uint32_t recordSize = readU32(h + 12);
  if (recordSize != kRecordSize)
    return fail("records of " + std::to_string(recordSize) + " bytes, expected " + std::to_string(kRecordSize));
  const std::uint32_t count = readU32(h + 16);
  if (count == 0) return fail(std::string("the file holds no ZIP code"));
  // count and poolBytes are bounded before the size arithmetic and before anything is allocated.
  if (count > kMaxRecords) return fail("an absurd record count (" + std::to_string(count) + ")");
  const std::uint32_t poolBytes = readU32(h + 20);
  if (poolBytes > kMaxPoolBytes) return fail("an absurd string pool size (" + std::to_string(poolBytes) + " bytes)");
  if (readU32(h + 28) != 0) return fail(std::string("a reserved header field is not zero"));
  // Computed in 64 bits. With the limits above it is at most 32 + 1048576 * 24 + 67108864 =
  // 92274720 bytes.
  const std::uint64_t expected = kHeaderSize + std::uint64_t{count} * kRecordSize + poolBytes;
  if (bytes.size() < expected)
    return fail("the file is truncated: " + std::to_string(bytes.size()) + " bytes of the " + std::to_string(expected) +
                " its header announces");
  // Trailing bytes are refused too, so the file must be exactly what its header describes.
  if (bytes.size() > expected)
    return fail(std::to_string(bytes.size() - expected) + " bytes follow the data its header announces");
  // Runs before the per-record checks, so a damaged file is reported as one checksum error rather
  // than as whichever record check it happens to fail.
  if (readU32(h + kChecksumOffset) != checksum(bytes))
    return fail(std::string("checksum mismatch: the file is damaged"));
  const View view{h + kHeaderSize, count, h + kHeaderSize + std::size_t{count} * kRecordSize};
  if (auto checked = checkRecords(view, poolBytes); !checked) return fail(checked.error());
  // Runs after checkRecords, which has already confined every axis to the range 0 to 2 that this
  // walk indexes with.
  if (auto ordered = checkTreeOrder(view); !ordered) return fail(ordered.error());
  return ZipCodeData(std::move(bytes), count);
}

Result<ZipCodeData> ZipCodeData::load(const std::string& path) {
  // O_CLOEXEC keeps the descriptor out of any program this process later starts.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) return fail(path + ": " + std::strerror(errno));
  struct stat st {};
  std::string bytes;
  std::string error;
  if (::fstat(fd, &st) != 0) {
    error = std::strerror(errno);
  } else if (!S_ISREG(st.st_mode)) {
    error = "not a regular file";
  } else if (static_cast<std::uint64_t>(st.st_size) > kMaxFileBytes) {
    error = std::to_string(st.st_size) + " bytes, more than any geocoder data file holds";
  } else {
    // Read whole rather than mapped: a file cut short under a mapping would
    // kill the process on the next look-up instead of failing here.
    bytes.resize(static_cast<std::size_t>(st.st_size));
    std::size_t done = 0;
    while (done < bytes.size()) {
      const ssize_t n = ::read(fd, bytes.data() + done, bytes.size() - done);
      // A read interrupted by a signal is retried.
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::strerror(errno);
        break;
      }
      if (n == 0) break;  // shrank while being read: the parse reports it truncated
      done += static_cast<std::size_t>(n);
    }
    // Trims the string to the bytes actually read, so a short read is seen by parse as a truncated
    // file.
    bytes.resize(done);
  }
  ::close(fd);
  if (!error.empty()) return fail(path + ": " + error);
  auto parsed = parse(std::move(bytes));
  if (!parsed) return fail(path + ": " + parsed.error());
  return parsed;
}

ZipCodeMatch ZipCodeData::nearest(double latitude, double longitude) const {
  const double lat = latitude * kDegreesToRadians;
  const double lon = longitude * kDegreesToRadians;
  const View view{bytes_.data() + kHeaderSize, count_, bytes_.data() + kHeaderSize + count_ * kRecordSize};
  // The query in the stored units. Example: latitude 0, longitude 90 gives (0, 2^30, 0), up to
  // rounding.
  Search search{view,
                {std::cos(lat) * std::cos(lon) * kUnitScale, std::cos(lat) * std::sin(lon) * kUnitScale,
                 std::sin(lat) * kUnitScale}};
  // The root starts with a lower bound of 0, since the query may lie anywhere inside it.
  search.visit(0, count_, 0);
  const char* r = view.record(search.best);
  ZipCodeMatch match;
  match.zip.assign(5, '0');
  // Fills the digits from the right, so ZIP 501 becomes "00501".
  for (std::uint32_t z = view.zip(search.best), i = 5; i-- > 0; z /= 10) match.zip[i] = static_cast<char>('0' + z % 10);
  match.city.assign(view.pool + readU32(r + kCityOffsetAt), static_cast<unsigned char>(r[kCityLengthAt]));
  match.state.assign(r + kStateAt, 2);
  const double chord = std::sqrt(search.bestDistance) / kUnitScale;
  // A chord c on the unit sphere spans an arc of 2 * asin(c / 2) radians. min keeps rounding from
  // pushing c / 2 above 1 for nearly antipodal points.
  match.distanceMetres = 2 * kEarthRadiusMetres * std::asin(std::min(1.0, chord / 2));
  return match;
}

}  // namespace murro
