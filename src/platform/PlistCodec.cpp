#include "platform/PlistCodec.h"

#include <plist/plist.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <limits>
#include <memory>
#include <vector>

#include "base/Utf8.h"

namespace murro::plist {
namespace {

// Anything larger is not a property list this SDK wrote or needs; refusing it
// also keeps libplist's 32-bit length parameters honest.
constexpr std::size_t kMaxInputBytes = 64u << 20;

constexpr char kBinaryMagic[] = "bplist00";
constexpr std::size_t kBinaryMagicLength = 8;
constexpr std::size_t kBinaryTrailerLength = 32;

struct NodeDeleter {
  void operator()(void* node) const { plist_free(static_cast<plist_t>(node)); }
};
using NodePtr = std::unique_ptr<void, NodeDeleter>;

std::uint64_t readBigEndian(const std::uint8_t* p, std::size_t n) {
  std::uint64_t v = 0;
  for (std::size_t i = 0; i < n; ++i) v = (v << 8) | p[i];
  return v;
}

// libplist builds the whole tree recursively and expands every shared
// reference of a binary document into its own copy. A hostile file can thus
// nest containers deep enough to exhaust the stack, or reference one container
// from many places so that a few kilobytes expand into gigabytes. This scan
// walks the object graph without recursion before libplist sees it and refuses
// cycles, nesting deeper than kMaxDepth and expansions out of proportion to
// the input. It checks only what it needs; libplist validates the rest.
class BinaryScan {
 public:
  explicit BinaryScan(const std::uint8_t* data, std::size_t size) : d_(data), size_(size) {}

  std::optional<std::string> check() {
    if (size_ < kBinaryMagicLength + kBinaryTrailerLength) return "truncated binary property list";
    const std::uint8_t* trailer = d_ + size_ - kBinaryTrailerLength;
    offsetSize_ = trailer[6];
    refSize_ = trailer[7];
    const std::uint64_t count = readBigEndian(trailer + 8, 8);
    const std::uint64_t root = readBigEndian(trailer + 16, 8);
    const std::uint64_t tableOffset = readBigEndian(trailer + 24, 8);
    if (offsetSize_ < 1 || offsetSize_ > 8 || refSize_ < 1 || refSize_ > 8) return "bad binary trailer";
    const std::uint64_t tableEnd = size_ - kBinaryTrailerLength;
    if (tableOffset < kBinaryMagicLength || tableOffset > tableEnd) return "bad binary offset table";
    if (count == 0 || count > (tableEnd - tableOffset) / offsetSize_) return "bad binary object count";
    if (root >= count) return "bad binary root object";
    count_ = count;
    tableOffset_ = tableOffset;
    return walk(root);
  }

 private:
  enum class Mark : std::uint8_t { unseen, open, done };
  struct Frame {
    std::uint64_t object;
    std::vector<std::uint64_t> children;
    std::size_t next = 0;
  };

  std::optional<std::uint64_t> objectOffset(std::uint64_t index) const {
    const std::uint64_t off = readBigEndian(d_ + tableOffset_ + index * offsetSize_, offsetSize_);
    if (off < kBinaryMagicLength || off >= tableOffset_) return std::nullopt;
    return off;
  }

  // Children of a container object (keys and values alike); empty for scalars.
  // nullopt when the object is malformed.
  struct Header {
    std::uint8_t type;
    std::uint64_t length;  // element or character count of sized objects
    std::uint64_t pos;     // where the contents start
  };

  static bool isSized(std::uint8_t type) {
    return type == 0x4 || type == 0x5 || type == 0x6 || type == 0xA || type == 0xC || type == 0xD;
  }

  std::optional<Header> header(std::uint64_t index) const {
    auto off = objectOffset(index);
    if (!off) return std::nullopt;
    std::uint64_t pos = *off;
    const std::uint8_t marker = d_[pos++];
    Header h{static_cast<std::uint8_t>(marker >> 4), static_cast<std::uint64_t>(marker & 0x0F), pos};
    if (!isSized(h.type) || h.length != 0x0F) return h;
    if (h.pos >= tableOffset_) return std::nullopt;
    const std::uint8_t intMarker = d_[h.pos++];
    if ((intMarker >> 4) != 0x1 || (intMarker & 0x0F) > 3) return std::nullopt;
    const std::size_t n = std::size_t{1} << (intMarker & 0x0F);
    if (h.pos + n > tableOffset_) return std::nullopt;
    h.length = readBigEndian(d_ + h.pos, n);
    h.pos += n;
    return h;
  }

  std::optional<std::vector<std::uint64_t>> children(std::uint64_t index, std::uint64_t& payload) const {
    payload = 1;
    auto h = header(index);
    if (!h) return std::nullopt;
    const std::uint8_t type = h->type;
    const std::uint64_t length = h->length;
    const std::uint64_t pos = h->pos;
    if (!isSized(type)) return std::vector<std::uint64_t>{};
    if (type == 0x4 || type == 0x5 || type == 0x6) {
      if (length > tableOffset_) return std::nullopt;
      // A UTF-16 unit may become up to three bytes of UTF-8.
      payload += length * (type == 0x6 ? 3 : 1);
      return std::vector<std::uint64_t>{};
    }
    const std::uint64_t refs = type == 0xD ? length * 2 : length;
    if (length > tableOffset_ || refs > (tableOffset_ - pos) / refSize_) return std::nullopt;
    std::vector<std::uint64_t> out;
    out.reserve(refs);
    for (std::uint64_t i = 0; i < refs; ++i) {
      const std::uint64_t ref = readBigEndian(d_ + pos + i * refSize_, refSize_);
      if (ref >= count_) return std::nullopt;
      // Dictionary keys come first; libplist aborts the process on a key
      // holding a NUL character, so such documents stop here.
      if (type == 0xD && i < length && !isUsableKey(ref)) return std::nullopt;
      out.push_back(ref);
    }
    return out;
  }

  // A string object without NUL characters.
  bool isUsableKey(std::uint64_t index) const {
    auto h = header(index);
    if (!h || (h->type != 0x5 && h->type != 0x6)) return false;
    const std::uint64_t unit = h->type == 0x6 ? 2 : 1;
    if (h->length > (tableOffset_ - h->pos) / unit) return false;
    for (std::uint64_t i = 0; i < h->length; ++i) {
      const std::uint8_t* c = d_ + h->pos + i * unit;
      if (c[0] == 0 && (unit == 1 || c[1] == 0)) return false;
    }
    return true;
  }

  std::optional<std::string> walk(std::uint64_t root) {
    // Expansion allowance: a document without shared containers expands to at
    // most one node per reference, so this only refuses amplification attacks.
    const std::uint64_t budget = 16 * static_cast<std::uint64_t>(size_) + 65536;
    std::vector<Mark> mark(count_, Mark::unseen);
    std::vector<std::uint16_t> height(count_, 0);
    std::vector<std::uint64_t> weight(count_, 0);
    std::vector<Frame> stack;
    auto push = [&](std::uint64_t object) -> std::optional<std::string> {
      std::uint64_t payload = 0;
      auto kids = children(object, payload);
      if (!kids) return "malformed binary object";
      mark[object] = Mark::open;
      weight[object] = payload;
      stack.push_back(Frame{object, std::move(*kids)});
      if (stack.size() > static_cast<std::size_t>(kMaxDepth) + 1) return "nesting too deep";
      return std::nullopt;
    };
    if (auto err = push(root)) return err;
    while (!stack.empty()) {
      Frame& top = stack.back();
      if (top.next < top.children.size()) {
        const std::uint64_t child = top.children[top.next++];
        if (mark[child] == Mark::open) return "reference cycle";
        if (mark[child] == Mark::unseen) {
          if (auto err = push(child)) return err;
        }
        continue;
      }
      const std::uint64_t object = top.object;
      const bool container = !top.children.empty() || isContainer(object);
      std::uint16_t h = 0;
      std::uint64_t w = weight[object];
      for (std::uint64_t c : top.children) {
        h = std::max<std::uint16_t>(h, height[c]);
        w += weight[c];
        if (w > budget) return "document expands beyond its size";
      }
      height[object] = static_cast<std::uint16_t>(h + (container ? 1 : 0));
      if (height[object] > kMaxDepth) return "nesting too deep";
      weight[object] = w;
      mark[object] = Mark::done;
      stack.pop_back();
    }
    return std::nullopt;
  }

  bool isContainer(std::uint64_t index) const {
    auto h = header(index);
    return h && (h->type == 0xA || h->type == 0xC || h->type == 0xD);
  }

  const std::uint8_t* d_;
  std::size_t size_;
  std::size_t offsetSize_ = 0;
  std::size_t refSize_ = 0;
  std::uint64_t count_ = 0;
  std::uint64_t tableOffset_ = 0;
};

// The XML counterpart: element nesting, counted without building anything.
// A <plist> element and a leaf element surround the containers.
std::optional<std::string> checkXmlNesting(const char* p, std::size_t n) {
  const int limit = kMaxDepth + 2;
  int depth = 0;
  auto skipPast = [&](std::size_t from, const char* terminator) -> std::size_t {
    const std::size_t tl = std::strlen(terminator);
    for (std::size_t i = from; i + tl <= n; ++i) {
      if (std::memcmp(p + i, terminator, tl) == 0) return i + tl;
    }
    return n;
  };
  std::size_t i = 0;
  while (i < n) {
    if (p[i] != '<') {
      ++i;
      continue;
    }
    const std::size_t rest = n - i;
    if (rest >= 2 && p[i + 1] == '?') {
      i = skipPast(i + 2, "?>");
    } else if (rest >= 4 && std::memcmp(p + i, "<!--", 4) == 0) {
      i = skipPast(i + 4, "-->");
    } else if (rest >= 9 && std::memcmp(p + i, "<![CDATA[", 9) == 0) {
      i = skipPast(i + 9, "]]>");
    } else if (rest >= 2 && p[i + 1] == '!') {
      i = skipPast(i + 2, ">");
    } else if (rest >= 2 && p[i + 1] == '/') {
      --depth;
      i = skipPast(i + 2, ">");
    } else {
      // An opening tag; quoted attribute values may contain '>'.
      std::size_t j = i + 1;
      char quote = 0;
      for (; j < n; ++j) {
        if (quote) {
          if (p[j] == quote) quote = 0;
        } else if (p[j] == '"' || p[j] == '\'') {
          quote = p[j];
        } else if (p[j] == '>') {
          break;
        }
      }
      const bool selfClosing = j < n && j > i + 1 && p[j - 1] == '/';
      if (!selfClosing && ++depth > limit) return "nesting too deep";
      i = j + 1;
    }
  }
  return std::nullopt;
}

// Microseconds since 1970 of a date node. libplist keeps the date as a double
// of seconds since 2001 but its getter truncates the fraction to whole
// microseconds (and drops its sign), which shifts most dates by a microsecond.
// Its binary writer hands over the double untouched, so read it from there.
std::int64_t dateMicros(plist_t node) {
  constexpr std::int64_t kOffsetMicros = kReferenceDateOffsetSeconds * 1000000;
  char* bin = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(node, &bin, &length);
  const auto* b = reinterpret_cast<const std::uint8_t*>(bin);
  constexpr std::size_t kDateMarkerAt = kBinaryMagicLength;
  if (b && length >= kDateMarkerAt + 9 && b[kDateMarkerAt] == 0x33) {
    const std::uint64_t bits = readBigEndian(b + kDateMarkerAt + 1, 8);
    std::free(bin);
    double seconds = 0;
    static_assert(sizeof seconds == sizeof bits);
    std::memcpy(&seconds, &bits, sizeof seconds);
    // Hostile files may hold NaN or absurd magnitudes; pin those rather than
    // overflow the conversion. Real dates are nowhere near the limit.
    constexpr double kLimit = 4.0e18;
    const double micros = std::round(seconds * 1e6);
    if (std::isnan(micros)) return kOffsetMicros;
    return static_cast<std::int64_t>(std::clamp(micros, -kLimit, kLimit)) + kOffsetMicros;
  }
  std::free(bin);
  std::int32_t sec = 0;
  std::int32_t usec = 0;
  plist_get_date_val(node, &sec, &usec);
  const std::int64_t fraction = sec < 0 ? -static_cast<std::int64_t>(usec) : usec;
  return static_cast<std::int64_t>(sec) * 1000000 + fraction + kOffsetMicros;
}

Result<PlistValue> fromNode(plist_t node, int depth);

Result<PlistValue> fromArray(plist_t node, int depth) {
  PlistArray out;
  const std::uint32_t size = plist_array_get_size(node);
  out.reserve(size);
  for (std::uint32_t i = 0; i < size; ++i) {
    plist_t item = plist_array_get_item(node, i);
    if (!item) return fail(std::string("array item missing"));
    auto v = fromNode(item, depth + 1);
    if (!v) return v;
    out.push_back(std::move(v).value());
  }
  return PlistValue(std::move(out));
}

Result<PlistValue> fromDict(plist_t node, int depth) {
  plist_dict_iter raw = nullptr;
  plist_dict_new_iter(node, &raw);
  if (!raw) return fail(std::string("cannot iterate dictionary"));
  const std::unique_ptr<void, decltype(&std::free)> iter(raw, &std::free);
  PlistDict out;
  while (true) {
    char* key = nullptr;
    plist_t item = nullptr;
    plist_dict_next_item(node, raw, &key, &item);
    const std::unique_ptr<char, decltype(&std::free)> keyOwner(key, &std::free);
    if (!item) break;
    auto v = fromNode(item, depth + 1);
    if (!v) return v;
    out.insert_or_assign(key ? std::string(key) : std::string(), std::move(v).value());
  }
  return PlistValue(std::move(out));
}

Result<PlistValue> fromNode(plist_t node, int depth) {
  switch (plist_get_node_type(node)) {
    case PLIST_BOOLEAN: {
      std::uint8_t b = 0;
      plist_get_bool_val(node, &b);
      return PlistValue(b != 0);
    }
    case PLIST_UINT: {
      // libplist keeps every integer as 64 bits without a sign; the bit
      // pattern is a two's complement int64, which is how the format stores it.
      std::uint64_t u = 0;
      plist_get_uint_val(node, &u);
      return PlistValue(static_cast<std::int64_t>(u));
    }
    case PLIST_REAL: {
      double d = 0;
      plist_get_real_val(node, &d);
      return PlistValue(d);
    }
    case PLIST_STRING: {
      std::uint64_t length = 0;
      const char* s = plist_get_string_ptr(node, &length);
      return PlistValue(s ? std::string(s, length) : std::string());
    }
    case PLIST_DATE:
      return PlistValue(Date(std::chrono::microseconds(dateMicros(node))));
    case PLIST_DATA: {
      std::uint64_t length = 0;
      const char* p = plist_get_data_ptr(node, &length);
      const auto* b = reinterpret_cast<const std::uint8_t*>(p);
      return PlistValue(p ? Bytes(b, b + length) : Bytes());
    }
    case PLIST_ARRAY:
      if (depth > kMaxDepth) return fail(std::string("nesting too deep"));
      return fromArray(node, depth);
    case PLIST_DICT:
      if (depth > kMaxDepth) return fail(std::string("nesting too deep"));
      return fromDict(node, depth);
    case PLIST_UID: {
      // Keyed-archive references; represented the way XML property lists
      // spell them, so nothing is lost and every reader understands them.
      std::uint64_t uid = 0;
      plist_get_uid_val(node, &uid);
      return PlistValue(PlistDict{{"CF$UID", PlistValue(static_cast<std::int64_t>(uid))}});
    }
    case PLIST_KEY:
    case PLIST_NONE:
    default:
      return fail(std::string("unexpected node type"));
  }
}

// libplist writes whatever bytes it is given and then cannot read its own
// output back when they are not UTF-8, so one bad string (from the network,
// from a host) would make a whole defaults file unreadable. Strings and keys
// are repaired (base/Utf8's rule) before they reach the writer.
plist_t toNode(const PlistValue& value) {
  struct Visitor {
    plist_t operator()(bool b) const { return plist_new_bool(b ? 1 : 0); }
    plist_t operator()(std::int64_t i) const { return plist_new_uint(static_cast<std::uint64_t>(i)); }
    plist_t operator()(double d) const { return plist_new_real(d); }
    plist_t operator()(const std::string& s) const { return plist_new_string(repairedUtf8(s).c_str()); }
    plist_t operator()(Date d) const {
      // Whole seconds rounded down, so the microseconds are never negative.
      const std::int64_t micros = d.time_since_epoch().count() - kReferenceDateOffsetSeconds * 1000000;
      std::int64_t sec = micros / 1000000;
      std::int64_t usec = micros % 1000000;
      if (usec < 0) {
        sec -= 1;
        usec += 1000000;
      }
      // libplist holds dates as 32-bit seconds (1933 to 2069); pin the rest.
      constexpr std::int64_t lo = std::numeric_limits<std::int32_t>::min();
      constexpr std::int64_t hi = std::numeric_limits<std::int32_t>::max();
      if (sec < lo) {
        sec = lo;
        usec = 0;
      } else if (sec > hi) {
        sec = hi;
        usec = 0;
      }
      return plist_new_date(static_cast<std::int32_t>(sec), static_cast<std::int32_t>(usec));
    }
    plist_t operator()(const Bytes& b) const {
      return plist_new_data(reinterpret_cast<const char*>(b.data()), b.size());
    }
    plist_t operator()(const PlistArray& a) const {
      plist_t node = plist_new_array();
      for (const auto& item : a) plist_array_append_item(node, toNode(item));
      return node;
    }
    plist_t operator()(const PlistDict& d) const {
      plist_t node = plist_new_dict();
      for (const auto& [k, v] : d) plist_dict_set_item(node, repairedUtf8(k).c_str(), toNode(v));
      return node;
    }
  };
  return std::visit(Visitor{}, value.storage());
}

Result<PlistValue> decodeBuffer(const char* p, std::size_t n) {
  if (n == 0) return fail(std::string("empty property list"));
  if (n > kMaxInputBytes) return fail(std::string("property list too large"));
  plist_t root = nullptr;
  if (n >= kBinaryMagicLength && std::memcmp(p, kBinaryMagic, kBinaryMagicLength) == 0) {
    if (auto err = BinaryScan(reinterpret_cast<const std::uint8_t*>(p), n).check()) return fail(*err);
    plist_from_bin(p, static_cast<std::uint32_t>(n), &root);
  } else {
    if (auto err = checkXmlNesting(p, n)) return fail(*err);
    plist_from_xml(p, static_cast<std::uint32_t>(n), &root);
  }
  if (!root) return fail(std::string("not a property list"));
  NodePtr owner(root);
  return fromNode(root, 1);
}

}  // namespace

Result<PlistValue> decode(const Bytes& data) {
  return decodeBuffer(reinterpret_cast<const char*>(data.data()), data.size());
}

Result<PlistValue> decode(const std::string& data) { return decodeBuffer(data.data(), data.size()); }

Bytes encodeBinary(const PlistValue& value) {
  NodePtr node(toNode(value));
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_bin(static_cast<plist_t>(node.get()), &out, &length);
  Bytes bytes(reinterpret_cast<std::uint8_t*>(out), reinterpret_cast<std::uint8_t*>(out) + (out ? length : 0));
  std::free(out);
  return bytes;
}

std::string encodeXml(const PlistValue& value) {
  NodePtr node(toNode(value));
  char* out = nullptr;
  std::uint32_t length = 0;
  plist_to_xml(static_cast<plist_t>(node.get()), &out, &length);
  std::string xml(out ? out : "", out ? length : 0);
  std::free(out);
  return xml;
}

Result<PlistValue> readFile(IFileSystem& fs, const std::string& path) {
  auto data = fs.readFile(path, kMaxInputBytes);
  if (!data) {
    if (data.error() == std::errc::no_such_file_or_directory) return fail(std::string("missing"));
    if (data.error() == std::errc::file_too_large) return fail(path + ": property list too large");
    return fail("cannot read " + path + ": " + data.error().message());
  }
  auto decoded = decode(data.value());
  if (!decoded) return fail(path + ": " + decoded.error());
  return decoded;
}

}  // namespace murro::plist
