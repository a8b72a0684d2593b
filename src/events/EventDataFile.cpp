#include "events/EventDataFile.h"

#include <cstring>

#if defined(__SSE2__)
#include <emmintrin.h>
#endif

#include "app/UserPerceivedLength.h"
#include "diagnostics/Tracer.h"

namespace murro {
namespace {

// A line of ASCII without carriage returns has one character per byte; JSON
// lines almost always are, so the grapheme rules run only for the rest.
// Sixteen bytes at a time where the machine has SSE2, eight otherwise.
std::int64_t characterCount(std::string_view line) {
  const char* p = line.data();
  const std::size_t n = line.size();
  std::size_t i = 0;
#if defined(__SSE2__)
  for (; i + 16 <= n; i += 16) {
    const __m128i x = _mm_loadu_si128(reinterpret_cast<const __m128i*>(p + i));
    if (_mm_movemask_epi8(_mm_or_si128(x, _mm_cmpeq_epi8(x, _mm_set1_epi8('\r'))))) break;
  }
#endif
  for (; i + 8 <= n; i += 8) {
    std::uint64_t x;
    std::memcpy(&x, p + i, 8);
    const std::uint64_t cr = x ^ 0x0D0D0D0D0D0D0D0DULL;
    if ((x | ((cr - 0x0101010101010101ULL) & ~cr)) & 0x8080808080808080ULL) break;
  }
  for (; i < n; ++i) {
    const auto c = static_cast<unsigned char>(p[i]);
    if (c >= 0x80 || c == '\r') return static_cast<std::int64_t>(userPerceivedLength(line));
  }
  return static_cast<std::int64_t>(n);
}

}  // namespace

EventDataFile::EventDataFile(std::string filePath, std::unique_ptr<IFileHandle> stream)
    : filePath_(std::move(filePath)), stream_(std::move(stream)) {}

void EventDataFile::writeLine(std::string line) {
  stageLine(line);
  writeStagedLines();
}

void EventDataFile::stageLine(std::string_view line) {
  if (!stream_) {
    MURRO_TRACE_ERROR("writeLine(_:)", "no stream/filehandle, unable to write");
    return;
  }
  // A long batch goes out in pieces of whole lines: a buffer that stays this
  // small stays in cache and is reused, where one grown to the whole batch
  // was copied at every doubling and faulted in fresh pages.
  if (!staged_.empty() && staged_.size() + line.size() + 1 > kStagedBytesLimit) writeStagedLines();
  if (staged_.capacity() < kStagedBytesLimit) staged_.reserve(kStagedBytesLimit);
  const std::int64_t n = characterCount(line) + 1;
  if (numCharactersSinceLastFlush_ + n >= maxCharactersBeforeFlush) numCharactersSinceLastFlush_ = 0;
  // The line and its line feed stay together, so a write can never leave
  // part of a line followed by the next one.
  staged_.append(line);
  staged_.push_back('\n');
  // Counted now, whether or not the write succeeds, so a file on a failing
  // disk still reaches its limit and is replaced by a fresh one; counting at
  // staging also lets the recorder find the rollover point inside a batch.
  numCharactersSinceLastFlush_ += n + 1;
  numCharactersWritten_ += n + 1;
}

void EventDataFile::writeStagedLines() {
  std::string_view rest = staged_;
  while (!rest.empty()) {
    const std::size_t kept = stream_->writeLines(rest);
    if (kept == rest.size()) break;
    // The write broke off in the line after the kept ones: that line is lost,
    // as it would have been on its own, and the lines after it are tried
    // again just as they would have been one write each.
    MURRO_TRACE_ERROR("writeLine(_:)", "Fail to write to file [" + filePath_ + "].\nException caught.");
    rest.remove_prefix(kept);
    rest.remove_prefix(rest.find('\n') + 1);
  }
  staged_.clear();
}

void EventDataFile::close() {
  if (!staged_.empty()) writeStagedLines();
  if (!stream_) {
    MURRO_TRACE_ERROR("close()", "no stream, unable to close");
    return;
  }
  stream_->close();
}

}  // namespace murro
