#include "events/FileHandle.h"

#include <unistd.h>

#include <cerrno>

namespace murro {

FileHandle::~FileHandle() { close(); }

bool FileHandle::writeData(std::string_view data) { return write(data, false) == data.size(); }

std::size_t FileHandle::writeLines(std::string_view lines) { return write(lines, true); }

std::size_t FileHandle::write(std::string_view data, bool keepWholeLines) {
  if (fd_ < 0) return 0;
  // The whole buffer goes down in one write(2); only a short write (a signal,
  // a nearly full disk) makes a second call, for the rest of the same buffer.
  std::size_t written = 0;
  while (written < data.size()) {
    const ssize_t n = ::write(fd_, data.data() + written, data.size() - written);
    if (n > 0) {
      written += static_cast<std::size_t>(n);
      continue;
    }
    if (n < 0 && errno == EINTR) continue;
    // Part of a line followed by the next line would corrupt both: cut the
    // file back so the next line starts clean. Lines already whole may stay.
    std::size_t kept = 0;
    if (keepWholeLines) {
      const auto lastLineFeed = data.substr(0, written).rfind('\n');
      kept = lastLineFeed == std::string_view::npos ? 0 : lastLineFeed + 1;
    }
    if (written > kept) {
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      if (end >= 0) {
        const off_t cut = end - static_cast<off_t>(written - kept);
        if (::ftruncate(fd_, cut) == 0) ::lseek(fd_, cut, SEEK_SET);
      }
    }
    return kept;
  }
  return written;
}

bool FileHandle::appendData(std::string_view data) {
  if (fd_ < 0 || ::lseek(fd_, 0, SEEK_END) < 0) return false;
  return writeData(data);
}

void FileHandle::close() {
  if (fd_ < 0) return;
  ::close(fd_);
  fd_ = -1;
}

}  // namespace murro
