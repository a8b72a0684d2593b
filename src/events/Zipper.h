#pragma once
// Whole-file gzip: one member (RFC 1952) of raw deflate data with the header
// 1F 8B 08 00, MTIME (the platform clock's now), XFL 0, OS 3 (Unix).
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "platform/PlistValue.h"
#include "platform/Result.h"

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
};

}  // namespace murro
