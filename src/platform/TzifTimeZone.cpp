#include "platform/TzifTimeZone.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <chrono>
#include <cstdlib>
#include <cstring>

namespace murro {
namespace {

constexpr std::string_view kMagic{"TZif", 4};
constexpr std::size_t kHeaderBytes = 44;
// The largest zone files are a few kilobytes; anything far past that is not
// one, and is refused before it is read whole.
constexpr std::size_t kMaxZoneFileBytes = 1 << 20;
// Offsets a zone file may state: more than a day either way is damage.
constexpr std::int32_t kMinUtcOffset = -89999;
constexpr std::int32_t kMaxUtcOffset = 93599;

struct Header {
  char version = 0;
  std::uint32_t isutcnt = 0, isstdcnt = 0, leapcnt = 0, timecnt = 0, typecnt = 0, charcnt = 0;

  // Bytes of the data block that follows, in 64 bits so no count overflows it.
  std::uint64_t dataBytes(std::size_t timeBytes) const {
    return std::uint64_t{timecnt} * (timeBytes + 1) + std::uint64_t{typecnt} * 6 + charcnt +
           std::uint64_t{leapcnt} * (timeBytes + 4) + isstdcnt + isutcnt;
  }
};

std::uint64_t bigEndian(std::string_view bytes) {
  std::uint64_t v = 0;
  for (const char c : bytes) v = (v << 8) | static_cast<unsigned char>(c);
  return v;
}

bool isAbbreviationChar(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '+' || c == '-'; }

// Components of [A-Za-z0-9_+-] joined by single '/': nothing absolute, no
// "." or "..", nothing that could name a path outside the directory.
bool isPlainZoneName(std::string_view name) {
  if (name.empty() || name.front() == '/' || name.back() == '/') return false;
  char previous = 0;
  for (const char c : name) {
    const bool ok = std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '+' || c == '-' || c == '/';
    if (!ok || (c == '/' && previous == '/')) return false;
    previous = c;
  }
  return true;
}

// A name or rule from outside, made fit to quote in an error: short, and
// with nothing that could break the line it is shown on.
std::string quotedText(std::string_view text) {
  constexpr std::size_t kMax = 48;
  std::string out = "\"";
  for (std::size_t i = 0; i < text.size() && i < kMax; ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    out += c >= 0x20 && c < 0x7F && c != '"' ? static_cast<char>(c) : '?';
  }
  if (text.size() > kMax) out += "...";
  return out + "\"";
}

std::string bitsName(std::size_t timeBytes) { return timeBytes == 4 ? "32-bit" : "64-bit"; }

}  // namespace

// Walks the file front to back, checking each count against the bytes left
// before anything is read or allocated from it.
class TzifTimeZone::Reader {
 public:
  explicit Reader(std::string_view bytes) : rest_(bytes) {}

  Result<Data, std::string> run() {
    auto first = header("");
    if (!first) return fail(first.error());
    const char version = first.value().version;
    if (version == 0) return block(first.value(), 4);
    if (version < '2')
      return fail("it has an unknown version byte " + std::to_string(static_cast<unsigned char>(version)));

    // Version 2 and later repeat the data with 64-bit times; the 32-bit
    // block before it is kept only for old readers.
    const std::uint64_t legacyBytes = first.value().dataBytes(4);
    if (legacyBytes > rest_.size()) return fail(std::string("it is cut short in its 32-bit data"));
    rest_.remove_prefix(static_cast<std::size_t>(legacyBytes));
    auto second = header("second ");
    if (!second) return fail(second.error());
    auto data = block(second.value(), 8);
    if (!data) return data;

    if (rest_.empty() || rest_.front() != '\n') return fail(std::string("it is cut short before its closing TZ rule"));
    const std::size_t end = rest_.find('\n', 1);
    if (end == std::string_view::npos) return fail(std::string("its closing TZ rule is cut short"));
    const std::string_view rule = rest_.substr(1, end - 1);
    // An empty rule leaves the last transition's type in force for good.
    if (!rule.empty()) {
      auto footer = PosixTimeZoneRule::parse(rule);
      if (!footer) return fail("its closing TZ rule " + quotedText(rule) + " is unusable: " + footer.error());
      data.value().footer = std::move(footer).value();
    }
    return data;
  }

 private:
  std::string_view take(std::size_t n) {
    const std::string_view out = rest_.substr(0, n);
    rest_.remove_prefix(n);
    return out;
  }

  Result<Header, std::string> header(const std::string& which) {
    if (rest_.substr(0, kMagic.size()) != kMagic)
      return fail(which.empty() ? std::string("it does not start with \"TZif\"")
                                : "its " + which + "header does not start with \"TZif\"");
    if (rest_.size() < kHeaderBytes) return fail("it is cut short in its " + which + "header");
    Header h;
    take(kMagic.size());
    h.version = take(1).front();
    take(15);  // reserved
    for (std::uint32_t* count : {&h.isutcnt, &h.isstdcnt, &h.leapcnt, &h.timecnt, &h.typecnt, &h.charcnt})
      *count = static_cast<std::uint32_t>(bigEndian(take(4)));
    return h;
  }

  Result<Data, std::string> block(const Header& h, std::size_t timeBytes) {
    const std::string bits = bitsName(timeBytes);
    if (h.leapcnt != 0)
      return fail(std::string("it counts leap seconds (a \"right/\" zone), which a device's clock does not"));
    if (h.typecnt == 0) return fail("its " + bits + " data has no local time types");
    if ((h.isstdcnt != 0 && h.isstdcnt != h.typecnt) || (h.isutcnt != 0 && h.isutcnt != h.typecnt))
      return fail("its " + bits + " data has indicator counts that do not match its " + std::to_string(h.typecnt) +
                  " local time types");
    if (h.dataBytes(timeBytes) > rest_.size()) return fail("it is cut short in its " + bits + " data");

    Data data;
    data.transitionTimes.reserve(h.timecnt);
    for (std::uint32_t i = 0; i < h.timecnt; ++i) {
      const std::uint64_t raw = bigEndian(take(timeBytes));
      const std::int64_t t =
          timeBytes == 4 ? std::int64_t{static_cast<std::int32_t>(raw)} : static_cast<std::int64_t>(raw);
      if (i > 0 && t <= data.transitionTimes.back())
        return fail("its transition times are not in ascending order (at transition " + std::to_string(i) + ")");
      data.transitionTimes.push_back(t);
    }
    data.transitionTypes.reserve(h.timecnt);
    for (std::uint32_t i = 0; i < h.timecnt; ++i) {
      const auto type = static_cast<std::uint8_t>(take(1).front());
      if (type >= h.typecnt)
        return fail("transition " + std::to_string(i) + " names local time type " + std::to_string(type) + " of only " +
                    std::to_string(h.typecnt));
      data.transitionTypes.push_back(type);
    }
    struct RawType {
      std::int32_t utcOffset;
      std::uint8_t isDaylight;
      std::uint8_t abbreviationIndex;
    };
    std::vector<RawType> raw(h.typecnt);
    for (auto& r : raw) {
      r.utcOffset = static_cast<std::int32_t>(static_cast<std::uint32_t>(bigEndian(take(4))));
      r.isDaylight = static_cast<std::uint8_t>(take(1).front());
      r.abbreviationIndex = static_cast<std::uint8_t>(take(1).front());
    }
    const std::string_view chars = take(h.charcnt);
    data.types.reserve(raw.size());
    for (std::size_t i = 0; i < raw.size(); ++i) {
      const RawType& r = raw[i];
      const std::string type = "local time type " + std::to_string(i);
      if (r.utcOffset < kMinUtcOffset || r.utcOffset > kMaxUtcOffset)
        return fail(type + " is " + std::to_string(r.utcOffset) + " seconds from UTC, more than a day");
      if (r.isDaylight > 1) return fail(type + " has a daylight flag of " + std::to_string(r.isDaylight));
      const std::size_t end =
          r.abbreviationIndex < chars.size() ? chars.find('\0', r.abbreviationIndex) : std::string_view::npos;
      if (end == std::string_view::npos)
        return fail(type + " has no terminated abbreviation in the file's " + std::to_string(chars.size()) +
                    " abbreviation bytes");
      const std::string_view name = chars.substr(r.abbreviationIndex, end - r.abbreviationIndex);
      if (name.empty() || !std::all_of(name.begin(), name.end(), isAbbreviationChar))
        return fail(type + " has the abbreviation " + quotedText(name) + ", not letters, digits and signs");
      data.types.push_back(LocalTimeType{r.utcOffset, r.isDaylight == 1, std::string(name)});
    }
    // Whether the transitions were given in standard, wall or UT time only
    // matters for building rules from this data; the TZ rule at the end
    // already states them.
    take(h.isstdcnt);
    take(h.isutcnt);
    return data;
  }

  std::string_view rest_;
};

std::string TzifTimeZone::defaultZoneinfoDirectory() {
  const char* dir = std::getenv("TZDIR");
  return dir && *dir ? dir : "/usr/share/zoneinfo";
}

Result<std::shared_ptr<TzifTimeZone>, std::string> TzifTimeZone::load(const std::string& identifier,
                                                                      const std::string& zoneinfoDirectory) {
  const std::string zone = quotedText(identifier);
  if (!isPlainZoneName(identifier))
    return fail("Time zone " + zone +
                " is not a plain zone name: components of letters, digits, '_', '+' and '-' joined by '/'");
  if (zoneinfoDirectory.empty()) return fail("Time zone " + zone + " cannot be looked up: no zoneinfo directory given");
  const std::string path = zoneinfoDirectory + "/" + identifier;
  // Non-blocking, so a FIFO in the directory is refused below rather than
  // waited on forever.
  const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) {
    if (errno == ENOENT || errno == ENOTDIR)
      return fail("Unknown time zone " + zone + ": no such zone in " + zoneinfoDirectory);
    return fail("Time zone " + zone + " cannot be read from " + path + ": " + std::strerror(errno));
  }
  struct stat st {};
  std::string bytes;
  std::string error;
  if (::fstat(fd, &st) != 0) {
    error = std::string("cannot be read from ") + path + ": " + std::strerror(errno);
  } else if (S_ISDIR(st.st_mode)) {
    error = "names a directory of zones in " + zoneinfoDirectory + ", not a zone";
  } else if (!S_ISREG(st.st_mode)) {
    error = "is not a regular file in " + zoneinfoDirectory;
  } else {
    // Read to the end rather than trusting the size, which may change
    // under us; one byte past the limit is enough to refuse it.
    char buffer[4096];
    while (bytes.size() <= kMaxZoneFileBytes) {
      const ssize_t n = ::read(fd, buffer, sizeof buffer);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        error = std::string("cannot be read from ") + path + ": " + std::strerror(errno);
        break;
      }
      if (n == 0) break;
      bytes.append(buffer, static_cast<std::size_t>(n));
    }
    if (error.empty() && bytes.size() > kMaxZoneFileBytes) error = "is too large to be a zone file (" + path + ")";
  }
  ::close(fd);
  if (!error.empty()) return fail("Time zone " + zone + " " + error);
  auto parsed = parse(identifier, bytes);
  if (!parsed) return fail(parsed.error() + " (" + path + ")");
  return parsed;
}

Result<std::shared_ptr<TzifTimeZone>, std::string> TzifTimeZone::parse(std::string identifier, std::string_view bytes) {
  auto data = Reader(bytes).run();
  if (!data) return fail("Time zone " + quotedText(identifier) + " is not a usable TZif file: " + data.error());
  return std::shared_ptr<TzifTimeZone>(new TzifTimeZone(std::move(identifier), std::move(data).value()));
}

std::string TzifTimeZone::identifier() const { return identifier_; }

std::optional<std::int64_t> TzifTimeZone::secondsFromGmt(Date date) const { return typeAt(date).utcOffset; }

std::string TzifTimeZone::abbreviation(Date date) const { return typeAt(date).abbreviation; }

const LocalTimeType& TzifTimeZone::typeAt(Date date) const {
  const std::int64_t t = std::chrono::floor<std::chrono::seconds>(date).time_since_epoch().count();
  const auto& times = data_.transitionTimes;
  if (data_.footer && (times.empty() || t >= times.back())) return data_.footer->at(t);
  const auto after = std::upper_bound(times.begin(), times.end(), t);
  if (after == times.begin()) return data_.types.front();
  return data_.types[data_.transitionTypes[static_cast<std::size_t>(after - times.begin() - 1)]];
}

}  // namespace murro
