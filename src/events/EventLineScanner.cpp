#include "events/EventLineScanner.h"

#include <algorithm>
#include <charconv>
#include <limits>
#include <optional>
#include <vector>

#include "base/JsonText.h"

namespace murro {
namespace {

using Kind = ScannedValue::Kind;
using Value = ScannedValue;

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
  bool record(std::span<Value> fields, DetailSlot slotOf, bool& details) {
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
      return details ? detailsObject(fields, slotOf) : skipValue();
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
      if (!onValue(scannedText(key, scratch))) return false;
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

  bool detailsObject(std::span<Value> fields, DetailSlot slotOf) {
    for (auto& f : fields) f = Value{};  // an earlier "details" no longer counts
    return members([&](std::string_view key) {
      const std::size_t slot = slotOf(key);
      return slot >= fields.size() ? skipValue() : captureValue(fields[slot]);
    });
  }

  bool captureValue(Value& v) {
    v = Value{};
    if (p_ == end_) return false;
    const char* start = p_;
    switch (*p_) {
      case '"':
        v.kind = Kind::string;
        return string(v);
      case '{':
      case '[':
        v.kind = Kind::container;
        return skipValue();
      case 't':
        v.kind = Kind::trueLiteral;
        return literal("true");
      case 'f':
        v.kind = Kind::falseLiteral;
        return literal("false");
      case 'n':
        v.kind = Kind::null;
        return literal("null");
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
      case 't':
        return literal("true");
      case 'f':
        return literal("false");
      case 'n':
        return literal("null");
      default:
        return number();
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
      case '"':
      case '\\':
      case '/':
      case 'b':
      case 'f':
      case 'n':
      case 'r':
      case 't':
        p_ += 2;
        return true;
      case 'u':
        break;
      default:
        return false;
    }
    if (end_ - p_ < 6) return false;
    const auto cp = json_text::hexUnit(p_ + 2);
    if (!cp) return false;
    p_ += 6;
    if (*cp >= 0xDC00 && *cp <= 0xDFFF) return false;  // a low half alone
    if (*cp < 0xD800 || *cp > 0xDBFF) return true;
    // A high half must be followed by the escape of a low half.
    if (end_ - p_ < 6 || p_[0] != '\\' || p_[1] != 'u') return false;
    const auto low = json_text::hexUnit(p_ + 2);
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

}  // namespace

bool scanEventLine(std::string_view line, std::span<ScannedValue> fields, DetailSlot slotOf) {
  bool details = false;
  return LineScanner(line).record(fields, slotOf, details) && details;
}

std::string_view scannedText(const ScannedValue& v, std::string& scratch) {
  if (!v.escaped) return {v.begin, static_cast<std::size_t>(v.end - v.begin)};
  scratch.clear();
  // The scanner has checked every escape, so this cannot fail.
  json_text::unescapeInto(scratch, {v.begin, static_cast<std::size_t>(v.end - v.begin)});
  return scratch;
}

ScannedNumber scannedNumber(const ScannedValue& v) {
  const std::string_view token(v.begin, static_cast<std::size_t>(v.end - v.begin));
  const bool negative = token[0] == '-';
  if (token.find_first_of(".eE") == std::string_view::npos) {
    std::uint64_t magnitude = 0;
    const auto [end, ec] = std::from_chars(token.data() + negative, token.data() + token.size(), magnitude);
    constexpr std::uint64_t kInt64Magnitude = std::uint64_t{1} << 63;
    if (ec == std::errc() && !negative) return {ScannedNumber::unsignedInteger, 0, magnitude, 0};
    if (ec == std::errc() && magnitude <= kInt64Magnitude)
      return {ScannedNumber::integer,
              magnitude == kInt64Magnitude ? std::numeric_limits<std::int64_t>::min()
                                           : -static_cast<std::int64_t>(magnitude),
              0, 0};
  }
  double d = 0;
  // The scanner refused overflow, so out of range is an underflow: zero.
  if (std::from_chars(token.data(), token.data() + token.size(), d).ec != std::errc()) d = negative ? -0.0 : 0.0;
  return {ScannedNumber::floating, 0, 0, d};
}

}  // namespace murro
