#include "events/Zipper.h"

#include <zlib.h>

#include <algorithm>
#include <climits>

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"
#include "events/FileManager.h"
#include "platform/Platform.h"

namespace murro {
namespace {

void putLittleEndian32(Bytes& out, std::uint32_t v) {
  for (int i = 0; i < 4; ++i) out.push_back(static_cast<std::uint8_t>(v >> (8 * i)));
}

}  // namespace

std::optional<Bytes> Zipper::gzip(const Bytes& data, std::uint32_t mtime) {
  z_stream stream{};
  if (deflateInit2(&stream, Z_DEFAULT_COMPRESSION, Z_DEFLATED, -MAX_WBITS, 8, Z_DEFAULT_STRATEGY) != Z_OK)
    return std::nullopt;
  Bytes out = {0x1F, 0x8B, 0x08, 0x00};
  putLittleEndian32(out, mtime);
  out.push_back(0x00);  // XFL
  out.push_back(0x03);  // OS: Unix
  const std::size_t header = out.size();
  out.resize(header + deflateBound(&stream, static_cast<uLong>(data.size())) + 8);
  stream.next_in = const_cast<Bytef*>(data.data());
  stream.next_out = out.data() + header;
  stream.avail_out = static_cast<uInt>(out.size() - header);
  // deflateBound covers the whole input in one call for inputs zlib's
  // counters hold; larger ones go in slices.
  std::size_t remaining = data.size();
  int rc = Z_OK;
  while (rc == Z_OK) {
    const std::size_t slice = std::min<std::size_t>(remaining, UINT_MAX);
    stream.avail_in = static_cast<uInt>(slice);
    remaining -= slice;
    rc = deflate(&stream, remaining == 0 ? Z_FINISH : Z_NO_FLUSH);
    if (rc == Z_OK && remaining == 0 && stream.avail_out == 0) break;
  }
  const bool ok = rc == Z_STREAM_END;
  const std::size_t used = header + stream.total_out;
  deflateEnd(&stream);
  if (!ok) return std::nullopt;
  out.resize(used);
  uLong crc = crc32(0L, Z_NULL, 0);
  for (std::size_t at = 0; at < data.size();) {
    const std::size_t slice = std::min<std::size_t>(data.size() - at, UINT_MAX);
    crc = crc32(crc, data.data() + at, static_cast<uInt>(slice));
    at += slice;
  }
  putLittleEndian32(out, static_cast<std::uint32_t>(crc));
  putLittleEndian32(out, static_cast<std::uint32_t>(data.size()));
  return out;
}

Zipper::MemberInflation Zipper::inflateMember(std::string_view data, std::size_t at, std::string* out,
                                              std::size_t limit) {
  MemberInflation result;
  const auto* base = reinterpret_cast<const unsigned char*>(data.data());
  // zlib would say "incorrect header check" a byte or two in; bytes that do
  // not even begin like gzip are named for what they are, where they start.
  if (at + 2 <= data.size() && (base[at] != 0x1F || base[at + 1] != 0x8B)) {
    result.error = "not gzip at byte " + std::to_string(at);
    return result;
  }
  z_stream zs{};
  // 16 + MAX_WBITS: expect the gzip wrapper and check its CRC and length.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) {
    result.error = "zlib would not start";
    return result;
  }
  zs.next_in = const_cast<Bytef*>(base + at);
  std::size_t fed = at;  // bytes before this have been handed to zlib
  char buffer[64 * 1024];
  while (true) {
    // zlib counts its input in 32 bits: larger data goes in slices.
    if (zs.avail_in == 0 && fed < data.size()) {
      const std::size_t slice = std::min<std::size_t>(data.size() - fed, UINT_MAX);
      zs.next_in = const_cast<Bytef*>(base + fed);
      zs.avail_in = static_cast<uInt>(slice);
      fed += slice;
    }
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    const std::size_t produced = sizeof buffer - zs.avail_out;
    if (out) {
      if (produced > limit - std::min(limit, out->size())) {
        result.status = MemberStatus::tooLarge;
        result.error = "inflates beyond " + std::to_string(limit) + " bytes";
        break;
      }
      out->append(buffer, produced);
    }
    const auto position = static_cast<std::size_t>(zs.next_in - base);
    if (rc == Z_STREAM_END) {
      result.status = MemberStatus::intact;
      result.end = position;
      break;
    }
    if (rc == Z_OK) continue;
    // With room for output, no progress means the input ran out.
    if (rc == Z_BUF_ERROR && zs.avail_in == 0 && fed == data.size()) {
      result.status = MemberStatus::truncated;
      result.error = "truncated at byte " + std::to_string(data.size());
      break;
    }
    result.status = MemberStatus::corrupt;
    result.error = "corrupt at byte " + std::to_string(position) + (zs.msg ? std::string(": ") + zs.msg : "");
    break;
  }
  inflateEnd(&zs);
  return result;
}

Result<std::string> Zipper::gunzipMembers(std::string_view compressed, std::size_t limit) {
  if (compressed.empty()) return fail(std::string("no data"));
  std::string out;
  // Objects are concatenations of whole files: member after member.
  for (std::size_t at = 0; at < compressed.size();) {
    auto member = inflateMember(compressed, at, &out, limit);
    if (member.status != MemberStatus::intact) return fail(std::move(member.error));
    at = member.end;
  }
  return out;
}

Result<std::monostate> Zipper::checkGzip(std::string_view compressed) {
  if (compressed.empty()) return fail(std::string("empty: no gzip member"));
  for (std::size_t at = 0; at < compressed.size();) {
    auto member = inflateMember(compressed, at, nullptr);
    if (member.status != MemberStatus::intact) return fail(std::move(member.error));
    at = member.end;
  }
  return std::monostate{};
}

std::optional<Bytes> Zipper::gunzip(const Bytes& data) {
  auto inflated = gunzipMembers(std::string_view(reinterpret_cast<const char*>(data.data()), data.size()));
  if (!inflated) return std::nullopt;
  return Bytes(inflated.value().begin(), inflated.value().end());
}

Zipper::Zipper(std::shared_ptr<IFileSystem> fs) : fs_(fs ? std::move(fs) : platformFileSystem()) {}

bool Zipper::compress(const Bytes& data, const std::string& loggingSource, const std::string& filePath) {
  const auto now = AppClock::now();
  const auto seconds = std::chrono::duration_cast<std::chrono::seconds>(now.time_since_epoch()).count();
  const auto compressed = gzip(data, static_cast<std::uint32_t>(seconds));
  if (!compressed) {
    MURRO_TRACE_ERROR("compress(_:loggingSource:filePath:)", loggingSource + ": unable to compress for " + filePath);
    return false;
  }
  // Written beside the final name (a name of no event-file kind, so no
  // listing offers it), made durable, then renamed: a crash or a full disk
  // never leaves a cut-short file under a name the uploader would send, and
  // the caller removes the source only once this has returned true.
  const auto written = writeFileAtomically(*fs_, filePath, *compressed);
  if (!written) {
    // A failure after the rename (the directory's fsync) leaves the file in
    // place, though not durably. The caller keeps the source and compresses
    // it again, so a copy left here would send the same events twice.
    if (fs_->exists(filePath)) (void)fs_->remove(filePath);
    MURRO_TRACE_ERROR("compress(_:loggingSource:filePath:)",
                      loggingSource + ": unable to write " + filePath + ": " + written.error());
    return false;
  }
  if (hasPlatform()) platform().files->fileCreated(filePath);
  return true;
}

std::optional<Bytes> Zipper::decompress(const std::string& path, const std::string& loggingSource,
                                        IFileManager& fileManager) {
  const auto bytes = fileManager.readFile(path, loggingSource);
  if (!bytes) return std::nullopt;
  auto out = gunzip(*bytes);
  if (!out)
    MURRO_TRACE_ERROR("decompress(_:loggingSource:path:fileManager:)", loggingSource + ": not intact gzip: " + path);
  return out;
}

}  // namespace murro
