#include "events/EventFileToLocationsConverter.h"

#include <algorithm>
#include <charconv>
#include <cctype>
#include <cmath>
#include <limits>
#include <vector>

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"
#include "events/FileManager.h"
#include "events/JsonText.h"
#include "platform/DateText.h"
#include "platform/Utf8.h"

namespace murro {
namespace {

// A line is read with a strict JSON scanner that validates everything and
// keeps only where the wanted values lie: building a document per line cost
// more than the rest of a rollover pass. It accepts exactly the lines a
// strict JSON parser accepts, and a key given twice counts with its last
// value, as in a parsed document.

enum class Kind : std::uint8_t { absent, string, number, trueLiteral, falseLiteral, null, container };

struct Value {
  Kind kind = Kind::absent;
  bool escaped = false;         // a string holding a backslash
  const char* begin = nullptr;  // a string's text between its quotes, or a number's token
  const char* end = nullptr;
};

// The details a reading needs, in the order they are read.
enum Field : std::uint8_t {
  kLatitude, kLongitude, kEventDate, kHacc, kVacc, kAltitude, kCourse, kSpeed,
  kSignificantChange, kVisit, kCorrelationId, kParentCorrelationId, kVisitId, kObfuscated, kFieldCount,
  kOtherKey = kFieldCount,
};

Field fieldNamed(std::string_view key) {
  switch (key.size()) {
    case 4: return key == "hacc" ? kHacc : key == "vacc" ? kVacc : kOtherKey;
    case 5: return key == "speed" ? kSpeed : key == "visit" ? kVisit : kOtherKey;
    case 6: return key == "course" ? kCourse : kOtherKey;
    case 8:
      return key == "latitude" ? kLatitude : key == "altitude" ? kAltitude : key == "visit_id" ? kVisitId : kOtherKey;
    case 9: return key == "longitude" ? kLongitude : kOtherKey;
    case 10: return key == "event_date" ? kEventDate : key == "obfuscated" ? kObfuscated : kOtherKey;
    case 14: return key == "correlation_id" ? kCorrelationId : kOtherKey;
    case 18: return key == "significant_change" ? kSignificantChange : kOtherKey;
    case 21: return key == "parent_correlation_id" ? kParentCorrelationId : kOtherKey;
    default: return kOtherKey;
  }
}

unsigned hexDigit(char c) {
  if (c >= '0' && c <= '9') return static_cast<unsigned>(c - '0');
  if (c >= 'a' && c <= 'f') return static_cast<unsigned>(c - 'a' + 10);
  if (c >= 'A' && c <= 'F') return static_cast<unsigned>(c - 'A' + 10);
  return 16;
}

// The four hex digits at `p` (which has at least four bytes), or none.
std::optional<unsigned> hex4(const char* p) {
  unsigned out = 0;
  for (int i = 0; i < 4; ++i) {
    const unsigned d = hexDigit(p[i]);
    if (d > 15) return std::nullopt;
    out = out << 4 | d;
  }
  return out;
}

// The text of a string the scanner accepted: its bytes as they stand, or
// with its escapes decoded into `scratch`.
std::string_view textOf(const Value& v, std::string& scratch) {
  if (!v.escaped) return {v.begin, static_cast<std::size_t>(v.end - v.begin)};
  scratch.clear();
  for (const char* p = v.begin; p != v.end;) {
    if (*p != '\\') {
      const char* run = p;
      while (p != v.end && *p != '\\') ++p;
      scratch.append(run, p);
      continue;
    }
    const char c = p[1];
    p += 2;
    switch (c) {
      case 'b': scratch.push_back('\b'); break;
      case 'f': scratch.push_back('\f'); break;
      case 'n': scratch.push_back('\n'); break;
      case 'r': scratch.push_back('\r'); break;
      case 't': scratch.push_back('\t'); break;
      case 'u': {
        std::uint32_t cp = hex4(p).value_or(0);
        p += 4;
        if (cp >= 0xD800 && cp <= 0xDBFF) {  // the scanner saw the low half follow
          cp = 0x10000 + ((cp - 0xD800) << 10) + (hex4(p + 2).value_or(0xDC00) - 0xDC00);
          p += 6;
        }
        appendUtf8(scratch, cp);
        break;
      }
      default: scratch.push_back(c);  // '"', '\\' and '/'
    }
  }
  return scratch;
}

// Whether the containers being skipped are objects or arrays, innermost
// last; nesting of any depth is skipped without recursion.
class Nesting {
 public:
  bool empty() const { return depth_ == 0; }
  bool inObject() { return (word(depth_ - 1) >> ((depth_ - 1) % 64) & 1) != 0; }
  void push(bool object) {
    if (depth_ / 64 >= std::size(inline_) + more_.size()) more_.push_back(0);
    auto& w = word(depth_);
    const std::uint64_t bit = std::uint64_t{1} << (depth_ % 64);
    w = object ? (w | bit) : (w & ~bit);
    ++depth_;
  }
  void pop() { --depth_; }

 private:
  std::uint64_t& word(std::size_t at) {
    return at / 64 < std::size(inline_) ? inline_[at / 64] : more_[at / 64 - std::size(inline_)];
  }

  std::uint64_t inline_[4] = {};  // 256 levels before any allocation
  std::vector<std::uint64_t> more_;
  std::size_t depth_ = 0;
};

class LineScanner {
 public:
  explicit LineScanner(std::string_view line) : p_(line.data()), end_(line.data() + line.size()) {}

  // Scans the whole line. True when it is one valid JSON object; `details`
  // then says whether its (last) "details" is an object, and `fields` holds
  // where that object's (last) wanted values lie.
  bool record(Value (&fields)[kFieldCount], bool& details) {
    // A byte order mark may open the text, and only whole.
    if (p_ != end_ && static_cast<unsigned char>(*p_) == 0xEF) {
      if (end_ - p_ < 3 || static_cast<unsigned char>(p_[1]) != 0xBB || static_cast<unsigned char>(p_[2]) != 0xBF)
        return false;
      p_ += 3;
    }
    skipSpace();
    if (!at('{')) return false;  // not JSON or not an object: no reading either way
    details = false;
    const bool ok = members([&](std::string_view key) {
      if (key != "details") return skipValue();
      details = at('{');
      return details ? detailsObject(fields) : skipValue();
    });
    if (!ok) return false;
    skipSpace();
    // A NUL byte where a token may start ends the text for a strict parser.
    return p_ == end_ || *p_ == '\0';
  }

 private:
  bool at(char c) const { return p_ != end_ && *p_ == c; }

  void skipSpace() {
    // The SDK writes no space between tokens: one compare settles most calls.
    if (p_ != end_ && static_cast<unsigned char>(*p_) > ' ') return;
    while (p_ != end_ && (*p_ == ' ' || *p_ == '\t' || *p_ == '\n' || *p_ == '\r')) ++p_;
  }

  // An object's members, `p_` at its '{': each key (decoded) goes to
  // `onValue` with `p_` at the start of its value, which it consumes.
  template <typename OnValue>
  bool members(OnValue&& onValue) {
    ++p_;
    skipSpace();
    if (at('}')) return ++p_, true;
    std::string scratch;
    for (;;) {
      Value key;
      if (!at('"') || !string(key)) return false;
      skipSpace();
      if (!at(':')) return false;
      ++p_;
      skipSpace();
      if (!onValue(textOf(key, scratch))) return false;
      skipSpace();
      if (at(',')) {
        ++p_;
        skipSpace();
        continue;
      }
      if (at('}')) return ++p_, true;
      return false;
    }
  }

  bool detailsObject(Value (&fields)[kFieldCount]) {
    for (auto& f : fields) f = Value{};  // an earlier "details" no longer counts
    return members([&](std::string_view key) {
      const Field field = fieldNamed(key);
      return field == kOtherKey ? skipValue() : captureValue(fields[field]);
    });
  }

  bool captureValue(Value& v) {
    v = Value{};
    if (p_ == end_) return false;
    const char* start = p_;
    switch (*p_) {
      case '"': v.kind = Kind::string; return string(v);
      case '{':
      case '[': v.kind = Kind::container; return skipValue();
      case 't': v.kind = Kind::trueLiteral; return literal("true");
      case 'f': v.kind = Kind::falseLiteral; return literal("false");
      case 'n': v.kind = Kind::null; return literal("null");
      default:
        v.kind = Kind::number;
        if (!number()) return false;
        v.begin = start;
        v.end = p_;
        return true;
    }
  }

  // One scalar value at `p_` (not at the end), consumed.
  bool scalar() {
    switch (*p_) {
      case '"': {
        Value ignored;
        return string(ignored);
      }
      case 't': return literal("true");
      case 'f': return literal("false");
      case 'n': return literal("null");
      default: return number();
    }
  }

  // Any value at `p_`, consumed and validated.
  bool skipValue() {
    if (p_ == end_) return false;
    return *p_ == '{' || *p_ == '[' ? skipContainer() : scalar();
  }

  bool skipContainer() {
    Nesting nesting;
    for (;;) {
      // At the start of a value.
      if (p_ == end_) return false;
      if (*p_ == '{' || *p_ == '[') {
        const bool object = *p_ == '{';
        ++p_;
        skipSpace();
        if (at(object ? '}' : ']')) {
          ++p_;
        } else {
          nesting.push(object);
          if (object && !key()) return false;
          continue;
        }
      } else if (!scalar()) {
        return false;
      }
      // After a value: close containers until one goes on.
      for (;;) {
        if (nesting.empty()) return true;
        skipSpace();
        if (at(',')) {
          ++p_;
          skipSpace();
          if (nesting.inObject() && !key()) return false;
          break;
        }
        if (!at(nesting.inObject() ? '}' : ']')) return false;
        ++p_;
        nesting.pop();
      }
    }
  }

  // A member's key and its colon, leaving `p_` at the value.
  bool key() {
    Value ignored;
    if (!at('"') || !string(ignored)) return false;
    skipSpace();
    if (!at(':')) return false;
    ++p_;
    skipSpace();
    return true;
  }

  bool literal(std::string_view word) {
    if (static_cast<std::size_t>(end_ - p_) < word.size() || std::string_view(p_, word.size()) != word) return false;
    p_ += word.size();
    return true;
  }

  // A string at its opening quote: plain runs are skipped many bytes at a
  // time; escapes and UTF-8 are checked as a strict parser checks them.
  bool string(Value& v) {
    v.begin = ++p_;
    p_ += json_text::firstSpecial(p_, static_cast<std::size_t>(end_ - p_));
    if (p_ != end_ && *p_ == '"') {  // most strings: plain text
      v.end = p_++;
      return true;
    }
    return stringAfterPlainRun(v);
  }

  // The rest of a string from a byte that is not plain text.
  bool stringAfterPlainRun(Value& v) {
    for (;;) {
      if (p_ == end_) return false;
      const auto c = static_cast<unsigned char>(*p_);
      if (c == '"') {
        v.end = p_++;
        return true;
      }
      if (c == '\\') {
        v.escaped = true;
        if (!escape()) return false;
      } else if (c < 0x20) {
        return false;
      } else if (c < 0x80) {
        ++p_;
      } else {
        const std::size_t n = json_text::utf8SequenceLength(p_, end_);
        if (n == 0) return false;
        p_ += n;
      }
      p_ += json_text::firstSpecial(p_, static_cast<std::size_t>(end_ - p_));
    }
  }

  bool escape() {
    if (end_ - p_ < 2) return false;
    switch (p_[1]) {
      case '"': case '\\': case '/': case 'b': case 'f': case 'n': case 'r': case 't':
        p_ += 2;
        return true;
      case 'u': break;
      default: return false;
    }
    if (end_ - p_ < 6) return false;
    const auto cp = hex4(p_ + 2);
    if (!cp) return false;
    p_ += 6;
    if (*cp >= 0xDC00 && *cp <= 0xDFFF) return false;  // a low half alone
    if (*cp < 0xD800 || *cp > 0xDBFF) return true;
    // A high half must be followed by the escape of a low half.
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    const auto low = hex4(p_ + 2);
    if (!low || *low < 0xDC00 || *low > 0xDFFF) return false;
    p_ += 6;
    return true;
  }

  static bool isDigit(char c) { return c >= '0' && c <= '9'; }

  // A number's grammar, and that its value is finite: a strict parser
  // refuses a number too large for a double.
  bool number() {
    const char* start = p_;
    if (at('-')) ++p_;
    if (p_ == end_ || !isDigit(*p_)) return false;
    std::int64_t wholeDigits = 0;  // none for a leading "0"
    if (*p_ == '0') {
      ++p_;
    } else {
      const char* first = p_;
      while (p_ != end_ && isDigit(*p_)) ++p_;
      wholeDigits = p_ - first;
    }
    std::int64_t zerosAfterPoint = 0;  // before the first significant digit, when the whole part is 0
    bool significant = wholeDigits > 0;
    if (at('.')) {
      const char* first = ++p_;
      while (p_ != end_ && isDigit(*p_)) {
        if (!significant && *p_ != '0') {
          significant = true;
          zerosAfterPoint = p_ - first;
        }
        ++p_;
      }
      if (p_ == first) return false;
    }
    std::int64_t exponent = 0;
    if (at('e') || at('E')) {
      ++p_;
      const bool negative = at('-');
      if (at('-') || at('+')) ++p_;
      const char* first = p_;
      // Past 10^15 the exponent decides alone; stop growing it there.
      while (p_ != end_ && isDigit(*p_))
        exponent = std::min<std::int64_t>(exponent * 10 + (*p_++ - '0'), 1'000'000'000'000'000);
      if (p_ == first) return false;
      if (negative) exponent = -exponent;
    }
    if (!significant) return true;  // zero
    // The value is below 10^magnitude and at least 10^(magnitude - 1).
    const std::int64_t magnitude = wholeDigits > 0 ? wholeDigits + exponent : exponent - zerosAfterPoint;
    if (magnitude <= 308) return true;  // below DBL_MAX, whatever the rounding
    double ignored = 0;
    return std::from_chars(start, p_, ignored).ec != std::errc::result_out_of_range;
  }

  const char* p_;
  const char* end_;
};

// A number the scanner accepted, typed as a JSON parser types it: without a
// fraction or exponent, an integer when it fits 64 bits (unsigned when not
// negative), a double otherwise.
struct Number {
  enum Type { integer, unsignedInteger, floating } type;
  std::int64_t i = 0;
  std::uint64_t u = 0;
  double d = 0;
};

Number numberOf(const Value& v) {
  const std::string_view token(v.begin, static_cast<std::size_t>(v.end - v.begin));
  const bool negative = token[0] == '-';
  if (token.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(token.data() + negative, token.data() + token.size(), magnitude);
    constexpr std::uint64_t kInt64Magnitude = std::uint64_t{1} << 63;
    if (ec == std::errc() && !negative) return {Number::unsignedInteger, 0, magnitude, 0};
    if (ec == std::errc() && magnitude <= kInt64Magnitude)
      return {Number::integer, magnitude == kInt64Magnitude ? std::numeric_limits<std::int64_t>::min()
                                                           : -static_cast<std::int64_t>(magnitude), 0, 0};
  }
  double d = 0;
  // The scanner refused overflow, so out of range is an underflow: zero.
  if (std::from_chars(token.data(), token.data() + token.size(), d).ec != std::errc()) d = negative ? -0.0 : 0.0;
  return {Number::floating, 0, 0, d};
}

std::optional<double> finite(double v) { return std::isfinite(v) ? std::optional<double>(v) : std::nullopt; }

std::optional<double> readNumber(const Value& v) {
  if (v.kind != Kind::number) return std::nullopt;
  const Number n = numberOf(v);
  switch (n.type) {
    case Number::integer: return finite(static_cast<double>(n.i));
    case Number::unsignedInteger: return finite(static_cast<double>(n.u));
    default: return finite(n.d);
  }
}

// Coordinates and vertical accuracy are written as decimal text.
std::optional<double> readNumberOrText(const Value& v, std::string& scratch) {
  if (v.kind != Kind::string) return readNumber(v);
  const std::string_view s = textOf(v, scratch);
  double out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return finite(out);
}

std::optional<std::string_view> readTextView(const Value& v, std::string& scratch) {
  if (v.kind != Kind::string) return std::nullopt;
  return textOf(v, scratch);
}

std::optional<std::string> readText(const Value& v, std::string& scratch) {
  if (v.kind != Kind::string) return std::nullopt;
  return std::string(textOf(v, scratch));
}

std::optional<bool> readBool(const Value& v, std::string& scratch) {
  switch (v.kind) {
    case Kind::trueLiteral: return true;
    case Kind::falseLiteral: return false;
    case Kind::number: {
      const Number n = numberOf(v);
      return n.type == Number::integer ? n.i != 0 : n.type == Number::unsignedInteger ? n.u != 0 : n.d != 0;
    }
    case Kind::string: {
      const std::string_view s = textOf(v, scratch);
      if (s.size() != 1 && s.size() != 4) return false;
      char lower[4];
      for (std::size_t i = 0; i < s.size(); ++i)
        lower[i] = static_cast<char>(std::tolower(static_cast<unsigned char>(s[i])));
      const std::string_view l(lower, s.size());
      return l == "true" || l == "y" || l == "t";
    }
    default: return std::nullopt;
  }
}

std::optional<std::int64_t> readInteger(const Value& v) {
  if (v.kind != Kind::number) return std::nullopt;
  const Number n = numberOf(v);
  if (n.type == Number::integer) return n.i;
  // Past the int64 range there is no visit id to give: taken modulo 2^64
  // it would read as another one (18446744073709551615 as -1).
  if (n.type == Number::unsignedInteger) {
    if (n.u > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) return std::nullopt;
    return static_cast<std::int64_t>(n.u);
  }
  const double d = n.d;
  // Only whole numbers that an int64 holds exactly.
  if (!std::isfinite(d) || d != std::trunc(d) || std::fabs(d) >= 9.2e18) return std::nullopt;
  return static_cast<std::int64_t>(d);
}

// The pull writes a visit id as decimal text ("1"); other writers, and the
// annotation's own line, give a number. Text is read only when it is
// nothing but an optionally signed run of digits that fits an int64.
std::optional<std::int64_t> readIntegerOrText(const Value& v, std::string& scratch) {
  if (v.kind != Kind::string) return readInteger(v);
  const std::string_view s = textOf(v, scratch);
  std::int64_t out = 0;
  const auto [end, ec] = std::from_chars(s.data(), s.data() + s.size(), out);
  if (s.empty() || ec != std::errc() || end != s.data() + s.size()) return std::nullopt;
  return out;
}

std::optional<LocationReadingFromEventFile> readingFromLine(std::string_view line, Date now) {
  Value f[kFieldCount];
  bool details = false;
  if (!LineScanner(line).record(f, details) || !details) return std::nullopt;
  std::string scratch;
  std::string dateScratch;  // the date's text is kept until the end
  // Read in this order; the first missing or unusable key drops the line.
  auto latitude = readNumberOrText(f[kLatitude], scratch);
  if (!latitude) return std::nullopt;
  auto longitude = readNumberOrText(f[kLongitude], scratch);
  if (!longitude) return std::nullopt;
  auto dateText = readTextView(f[kEventDate], dateScratch);
  if (!dateText) return std::nullopt;
  auto hacc = readNumber(f[kHacc]);
  if (!hacc) return std::nullopt;
  auto vacc = readNumberOrText(f[kVacc], scratch);
  if (!vacc) return std::nullopt;
  auto altitude = readNumber(f[kAltitude]);
  if (!altitude) return std::nullopt;
  auto course = readNumber(f[kCourse]);
  if (!course) return std::nullopt;
  auto speed = readNumber(f[kSpeed]);
  if (!speed) return std::nullopt;
  auto significant = readBool(f[kSignificantChange], scratch);
  if (!significant) return std::nullopt;
  auto visit = readBool(f[kVisit], scratch);
  if (!visit) return std::nullopt;
  auto correlation = readText(f[kCorrelationId], scratch);
  if (!correlation) return std::nullopt;
  auto parent = readText(f[kParentCorrelationId], scratch);
  if (!parent) return std::nullopt;
  auto visitId = readIntegerOrText(f[kVisitId], scratch);
  if (!visitId) return std::nullopt;
  auto obfuscated = readBool(f[kObfuscated], scratch);
  if (!obfuscated) return std::nullopt;

  LocationReadingFromEventFile r;
  r.latitude = *latitude;
  r.longitude = *longitude;
  r.timestamp = parseDateText(*dateText, DateTextForm::eventDate);
  r.eventDate = r.timestamp.value_or(now);
  r.horizontalAccuracy = *hacc;
  r.verticalAccuracy = *vacc;
  r.altitude = *altitude;
  r.course = *course;
  r.speed = *speed;
  r.significantChange = *significant;
  r.visit = *visit;
  r.correlationId = std::move(*correlation);
  r.parentCorrelationId = std::move(*parent);
  r.visitId = *visitId;
  r.obfuscated = *obfuscated;
  return r;
}

}  // namespace

EventFileToLocationsConverter::EventFileToLocationsConverter(std::shared_ptr<IFileManager> fileManager)
    : fileManager_(std::move(fileManager)) {}

std::vector<LocationReadingFromEventFile> EventFileToLocationsConverter::convertFileToLocations(
    const std::string& filePath) {
  const auto bytes = fileManager_->readFile(filePath, "EventFileToLocationsConverter");
  if (!bytes) {
    MURRO_TRACE_ERROR("convertFileToLocations(_:)", "Could not read file " + filePath);
    return {};
  }
  const std::string_view text(reinterpret_cast<const char*>(bytes->data()), bytes->size());
  return locationsFromText(text, AppClock::now());
}

std::vector<LocationReadingFromEventFile> EventFileToLocationsConverter::locationsFromText(std::string_view text,
                                                                                        Date now) {
  std::vector<LocationReadingFromEventFile> readings;
  std::size_t start = 0;
  while (start <= text.size()) {
    const auto end = text.find('\n', start);
    const auto piece = text.substr(start, end == std::string_view::npos ? std::string_view::npos : end - start);
    if (!piece.empty())
      if (auto reading = readingFromLine(piece, now)) readings.push_back(std::move(*reading));
    if (end == std::string_view::npos) break;
    start = end + 1;
  }
  return readings;
}

}  // namespace murro
