#include "events/FileHandle.h"

#include <unistd.h>

#include <cerrno>

namespace murro {

FileHandle::~FileHandle() { close(); }

bool FileHandle::writeData(std::string_view data) {
  if (fd_ < 0) return false;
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
    // file back to where this write began so the next line starts clean.
    if (written > 0) {
      const off_t end = ::lseek(fd_, 0, SEEK_CUR);
      if (end >= 0) {
        const off_t start = end - static_cast<off_t>(written);
        if (::ftruncate(fd_, start) == 0) ::lseek(fd_, start, SEEK_SET);
      }
    }
    return false;
  }
  return true;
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
