#include "events/EventDataFile.h"

#include <cstring>

#include "diagnostics/Tracer.h"
#include "sdk/UserPerceivedLength.h"

namespace murro {
namespace {

// A line of ASCII without carriage returns has one character per byte; JSON
// lines almost always are, so the grapheme rules run only for the rest.
std::int64_t characterCount(const std::string& line) {
  std::size_t i = 0;
  for (; i + 8 <= line.size(); i += 8) {
    std::uint64_t x;
    std::memcpy(&x, line.data() + i, 8);
    const std::uint64_t cr = x ^ 0x0D0D0D0D0D0D0D0DULL;
    if ((x | ((cr - 0x0101010101010101ULL) & ~cr)) & 0x8080808080808080ULL) break;
  }
  for (; i < line.size(); ++i) {
    const auto c = static_cast<unsigned char>(line[i]);
    if (c >= 0x80 || c == '\r') return static_cast<std::int64_t>(userPerceivedLength(line));
  }
  return static_cast<std::int64_t>(line.size());
}

}  // namespace

EventDataFile::EventDataFile(std::string filePath, std::unique_ptr<IFileHandle> stream)
    : filePath_(std::move(filePath)), stream_(std::move(stream)) {}

void EventDataFile::writeLine(std::string line) {
  if (!stream_) {
    MURRO_TRACE_ERROR("writeLine(_:)", "no stream/filehandle, unable to write");
    return;
  }
  const std::int64_t n = characterCount(line) + 1;
  if (numCharactersSinceLastFlush_ + n >= maxCharactersBeforeFlush) numCharactersSinceLastFlush_ = 0;
  line.push_back('\n');
  if (!stream_->writeData(line))
    MURRO_TRACE_ERROR("writeLine(_:)", "Fail to write to file [" + filePath_ + "].\nException caught.");
  // The counts grow even when the write failed, so a file on a failing disk
  // still reaches its limit and is replaced by a fresh one.
  numCharactersSinceLastFlush_ += n + 1;
  numCharactersWritten_ += n + 1;
}

void EventDataFile::close() {
  if (!stream_) {
    MURRO_TRACE_ERROR("close()", "no stream, unable to close");
    return;
  }
  stream_->close();
}

}  // namespace murro
