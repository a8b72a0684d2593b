/*
 * Builds owned strings on the header's inline escaping, and decodes JSON string escapes. escaped
 * sizes a buffer for the worst case and then trims it. unescaped wraps unescapeInto, which appends
 * to a string the caller owns.
 */
#include "base/JsonText.h"

namespace murro::json_text {

std::string escaped(std::string_view s) {
  // Six bytes per input byte is the worst case, so escapeInto never writes past the buffer. With
  // kKept it cannot return null here.
  std::string out(maxEscapedSize(s.size()), '\0');
  char* end = escapeInto(out.data(), s, Utf8Bytes::kKept);
  out.resize(static_cast<std::size_t>(end - out.data()));
  return out;
}

bool unescapeInto(std::string& out, std::string_view raw) {
  const char* p = raw.data();
  const char* const end = p + raw.size();
  while (p != end) {
    if (*p != '\\') {
      const char* run = p;
      while (p != end && *p != '\\') ++p;
      out.append(run, p);
      continue;
    }
    if (end - p < 2) return false;
    const char c = p[1];
    p += 2;
    switch (c) {
      case '"':
        out.push_back('"');
        break;
      case '\\':
        out.push_back('\\');
        break;
      case '/':
        out.push_back('/');
        break;
      case 'b':
        out.push_back('\b');
        break;
      case 'f':
        out.push_back('\f');
        break;
      case 'n':
        out.push_back('\n');
        break;
      case 'r':
        out.push_back('\r');
        break;
      case 't':
        out.push_back('\t');
        break;
      case 'u': {
        if (end - p < 4) return false;
        const auto unit = hexUnit(p);
        if (!unit) return false;
        p += 4;
        std::uint32_t scalar = *unit;
        // A high half joins only a low half escaped right after it. Otherwise that lookahead is
        // left unconsumed and the lone half becomes U+FFFD.
        if (scalar >= 0xD800 && scalar <= 0xDBFF && end - p >= 6 && p[0] == '\\' && p[1] == 'u') {
          const auto low = hexUnit(p + 2);
          if (low && *low >= 0xDC00 && *low <= 0xDFFF) {
            scalar = 0x10000 + ((scalar - 0xD800) << 10) + (*low - 0xDC00);
            p += 6;
          }
        }
        if (scalar >= 0xD800 && scalar <= 0xDFFF) scalar = 0xFFFD;
        appendUtf8(out, scalar);
        break;
      }
      default:
        return false;
    }
  }
  return true;
}

std::optional<std::string> unescaped(std::string_view raw) {
  std::string out;
  out.reserve(raw.size());
  if (!unescapeInto(out, raw)) return std::nullopt;
  return out;
}

}  // namespace murro::json_text
