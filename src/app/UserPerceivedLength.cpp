#include "app/UserPerceivedLength.h"

#include <unicode/brkiter.h>
#include <unicode/utext.h>
#include <unicode/utf8.h>

#include <algorithm>
#include <cstdint>
#include <memory>
#include <string>

namespace murro {
namespace {

constexpr char16_t kReplacement = 0xFFFD;

// The text as UTF-16 for ICU, into `out`. Each byte that is not part of a
// well-formed sequence becomes a U+FFFD of its own, so it counts as one
// character (or carries the marks that follow it, as any base character does).
void toUtf16(std::string_view s, std::u16string& out) {
  out.clear();
  const auto* bytes = reinterpret_cast<const std::uint8_t*>(s.data());
  const auto length = static_cast<std::int64_t>(s.size());
  for (std::int64_t i = 0; i < length;) {
    const std::int64_t start = i;
    UChar32 c;
    U8_NEXT(bytes, i, length, c);
    if (c < 0) {
      out.append(static_cast<std::size_t>(i - start), kReplacement);
    } else if (c <= 0xFFFF) {
      out.push_back(static_cast<char16_t>(c));
    } else {
      out.push_back(static_cast<char16_t>(U16_LEAD(c)));
      out.push_back(static_cast<char16_t>(U16_TRAIL(c)));
    }
  }
}

// One per thread: making an iterator loads its rules, and one iterator must
// not be used by two threads at once. The iterator keeps referring to the
// last text it was given, so that text lives beside it rather than on the
// caller's stack.
struct Segmenter {
  std::unique_ptr<icu::BreakIterator> iterator;  // null when ICU has no rules to give
  std::u16string units;
  Segmenter() {
    UErrorCode status = U_ZERO_ERROR;
    iterator.reset(icu::BreakIterator::createCharacterInstance(icu::Locale::getRoot(), status));
    if (U_FAILURE(status)) iterator.reset();
  }
};

}  // namespace

std::size_t userPerceivedLength(std::string_view s) {
  // ASCII other than CR is one character per byte under every rule.
  if (std::all_of(s.begin(), s.end(), [](char c) { return static_cast<unsigned char>(c) < 0x80 && c != '\r'; }))
    return s.size();
  thread_local Segmenter segmenter;
  toUtf16(s, segmenter.units);
  const std::u16string& units = segmenter.units;
  // Without ICU's rules, or past what it indexes: code points, the nearest count there is.
  const auto codePoints = [&units] {
    return static_cast<std::size_t>(
        std::count_if(units.begin(), units.end(), [](char16_t u) { return !U16_IS_TRAIL(u); }));
  };
  if (!segmenter.iterator || units.size() > static_cast<std::size_t>(INT32_MAX)) return codePoints();
  // The iterator keeps a shallow clone of this UText, which refers to `units`.
  UErrorCode status = U_ZERO_ERROR;
  UText text = UTEXT_INITIALIZER;
  utext_openUChars(&text, units.data(), static_cast<std::int64_t>(units.size()), &status);
  segmenter.iterator->setText(&text, status);
  utext_close(&text);
  if (U_FAILURE(status)) return codePoints();
  std::size_t count = 0;
  segmenter.iterator->first();
  while (segmenter.iterator->next() != icu::BreakIterator::DONE) ++count;
  return count;
}

}  // namespace murro
