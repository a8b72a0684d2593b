#include "events/FileHandle.h"

namespace murro {

FileHandle::~FileHandle() { close(); }

bool FileHandle::writeData(std::string_view data) { return write(data, false) == data.size(); }

std::size_t FileHandle::writeLines(std::string_view lines) { return write(lines, true); }

std::size_t FileHandle::write(std::string_view data, bool keepWholeLines) {
  if (!file_) return 0;
  if (data.empty()) return 0;
  // The whole buffer goes down in one write; only a short write (a signal, a
  // nearly full disk) makes a second call, for the rest of the same buffer.
  const std::uint64_t start = file_->position();
  const auto outcome = writeAll(*file_, data);
  if (!outcome.error) return outcome.written;
  // Part of a line followed by the next line would corrupt both: cut the
  // file back so the next line starts clean. Lines already whole may stay.
  std::size_t kept = 0;
  if (keepWholeLines) {
    const auto lastLineFeed = data.substr(0, outcome.written).rfind('\n');
    kept = lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1;
  }
  if (outcome.written > kept) (void)file_->truncate(start + kept);
  return kept;
}

bool FileHandle::appendData(std::string_view data) {
  if (!file_ || !file_->seekToEnd()) return false;
  return writeData(data);
}

void FileHandle::close() {
  if (!file_) return;
  (void)file_->close();
  file_.reset();
}

}  // namespace murro
