#pragma once
// One open file descriptor, written without any user-space buffer: when a
// write returns, the bytes are in the file (the kernel's page cache), so a
// crash of the host process loses nothing that was written.
#include <cstddef>
#include <string_view>

namespace murro {

class IFileHandle {
 public:
  virtual ~IFileHandle() = default;
  // Writes at the handle's current position; false when the bytes could not
  // all be written (the file is then left as it was before the call).
  virtual bool writeData(std::string_view data) = 0;
  // Moves to the end of the file and writes there.
  virtual bool appendData(std::string_view data) = 0;
  virtual void close() = 0;
};

class FileHandle final : public IFileHandle {
 public:
  // Takes ownership of an open descriptor.
  explicit FileHandle(int fd) : fd_(fd) {}
  ~FileHandle() override;
  FileHandle(const FileHandle&) = delete;
  FileHandle& operator=(const FileHandle&) = delete;

  bool writeData(std::string_view data) override;
  bool appendData(std::string_view data) override;
  void close() override;

 private:
  int fd_;
};

}  // namespace murro
