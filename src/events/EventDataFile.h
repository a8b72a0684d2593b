#pragma once
// One open event file and its character counts. The rollover test reads the
// count, so it counts user-perceived characters, as the limit is defined in
// characters rather than bytes.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "events/FileHandle.h"

namespace murro {

class IEventDataFile {
 public:
  virtual ~IEventDataFile() = default;
  virtual void writeLine(std::string line) = 0;
  // Counts the line as writeLine does and holds it, with its line feed, for
  // the next writeStagedLines(): a batch of events then costs one write(2).
  virtual void stageLine(std::string_view line) = 0;
  // Writes the staged lines in one write(2); close() writes them too.
  virtual void writeStagedLines() = 0;
  virtual void close() = 0;
  virtual const std::string& filePath() const = 0;
  virtual std::int64_t numCharactersWritten() const = 0;
};

class EventDataFile final : public IEventDataFile {
 public:
  // `stream` may be null when the file could not be created or opened: the
  // file object still exists and reports each lost line.
  EventDataFile(std::string filePath, std::unique_ptr<IFileHandle> stream);

  // Appends the line and a line feed in one write, so a crash can never leave
  // part of a line followed by the next one.
  void writeLine(std::string line) override;
  void stageLine(std::string_view line) override;
  void writeStagedLines() override;
  void close() override;
  const std::string& filePath() const override { return filePath_; }
  std::int64_t numCharactersWritten() const override { return numCharactersWritten_; }
  std::int64_t numCharactersSinceLastFlush() const { return numCharactersSinceLastFlush_; }

  static constexpr std::int64_t maxCharactersBeforeFlush = 7168;
  static constexpr std::size_t kStagedBytesLimit = 64 * 1024;

 private:
  std::int64_t numCharactersWritten_ = 0;
  std::int64_t numCharactersSinceLastFlush_ = 0;
  std::string filePath_;
  std::unique_ptr<IFileHandle> stream_;
  // Lines counted but not yet written; kept between batches so its capacity
  // is reused rather than allocated for every batch.
  std::string staged_;
};

}  // namespace murro
