#pragma once
// One file open for writing, without any user-space buffer: when a write
// returns, the bytes are in the file (the kernel's page cache), so a crash of
// the host process loses nothing that was written.
#include <cstddef>
#include <memory>
#include <string_view>

#include "platform/FileSystem.h"

namespace murro {

class IFileHandle {
 public:
  virtual ~IFileHandle() = default;
  // Writes at the handle's current position; false when the bytes could not
  // all be written (the file is then left as it was before the call).
  virtual bool writeData(std::string_view data) = 0;
  // Writes `lines` (whole lines, each ending in a line feed) in one write(2)
  // and returns how many of its bytes stay in the file: all of them, or, when
  // the write fails part-way, the lines before the one it broke off in, so
  // the file still ends on a whole line. A handle that cannot cut a write
  // back keeps all or nothing.
  virtual std::size_t writeLines(std::string_view lines) { return writeData(lines) ? lines.size() : 0; }
  // Moves to the end of the file and writes there.
  virtual bool appendData(std::string_view data) = 0;
  virtual void close() = 0;
};

class FileHandle final : public IFileHandle {
 public:
  explicit FileHandle(std::unique_ptr<IWritableFile> file) : file_(std::move(file)) {}
  ~FileHandle() override;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool writeData(std::string_view data) override;
  std::size_t writeLines(std::string_view lines) override;
  bool appendData(std::string_view data) override;
  void close() override;

 private:
  // Writes `data` in one write (more only after a short write); on failure
  // cuts the file back to the end of its last whole line, or to where the
  // write began when `keepWholeLines` is false, and returns what it kept.
  std::size_t write(std::string_view data, bool keepWholeLines);

  std::unique_ptr<IWritableFile> file_;
};

}  // namespace murro
