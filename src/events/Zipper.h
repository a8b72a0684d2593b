#pragma once
// Whole-file gzip: one member (RFC 1952) of raw deflate data with the header
// 1F 8B 08 00, MTIME (the platform clock's now), XFL 0, OS 3 (Unix).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/PlistValue.h"
#include "base/Result.h"
#include "platform/FileSystem.h"

namespace murro {

class IFileManager;

class IZipper {
 public:
  virtual ~IZipper() = default;
  // Writes `data` compressed to `filePath`. True only once the whole
  // compressed file is on disk under that name; on false nothing is left
  // under it (nor under any temporary name).
  virtual bool compress(const Bytes& data, const std::string& loggingSource, const std::string& filePath) = 0;
  // The bytes of the gzip file at `path` (one member or several in a row);
  // none when it cannot be read or is not intact gzip.
  virtual std::optional<Bytes> decompress(const std::string& path, const std::string& loggingSource,
                                          IFileManager& fileManager) = 0;
};

class Zipper final : public IZipper {
 public:
  // `fs` null means the platform's file system.
  explicit Zipper(std::shared_ptr<IFileSystem> fs = nullptr);
  bool compress(const Bytes& data, const std::string& loggingSource, const std::string& filePath) override;
  std::optional<Bytes> decompress(const std::string& path, const std::string& loggingSource,
                                  IFileManager& fileManager) override;

  // One gzip member of `data` with the given MTIME; none if zlib fails.
  static std::optional<Bytes> gzip(const Bytes& data, std::uint32_t mtime);
  // Every member of a gzip stream, concatenated; none for damaged input.
  static std::optional<Bytes> gunzip(const Bytes& data);
  // The same with the reason for a failure (where truncated or corrupt
  // data went wrong), refusing rather than exhausting memory on data that
  // inflates beyond `limit` bytes.
  static Result<std::string> gunzipMembers(std::string_view compressed, std::size_t limit = std::size_t{1} << 30);
  // Whether `compressed` is intact gzip: at least one member, every member
  // inflating whole with its CRC-32 and length matching, nothing after the
  // last. The inflated bytes are dropped as they come, so a file of any
  // size is checked in constant memory; the error says what went wrong at
  // which byte.
  static Result<std::monostate> checkGzip(std::string_view compressed);

  // How inflating one member ended.
  enum class MemberStatus {
    intact,     // inflated whole, CRC-32 and length matching
    truncated,  // the data ended before the member did
    corrupt,    // not gzip, or the member's bytes are wrong
    tooLarge,   // the output would have passed its limit
  };
  struct MemberInflation {
    MemberStatus status = MemberStatus::corrupt;
    std::size_t end = 0;  // intact: the offset just past the member, where another may begin
    std::string error;    // otherwise: what went wrong, at which byte of the data
  };
  // Inflates the one member that starts at offset `at` of `data`, appending
  // its bytes to `out` (dropping them when `out` is null) while `out` stays
  // within `limit` bytes. What a member that is not intact appended is
  // left in `out` for the caller to judge. Offsets in errors count from
  // the start of `data`.
  static MemberInflation inflateMember(std::string_view data, std::size_t at, std::string* out,
                                       std::size_t limit = std::size_t(-1));

 private:
  const std::shared_ptr<IFileSystem> fs_;
};

}  // namespace murro
