#include "upload/UploadedObjectReader.h"

#include <zlib.h>

namespace murro {

Result<std::string> gunzipMembers(std::string_view compressed, std::size_t limit) {
  std::string out;
  if (compressed.empty()) return fail(std::string("empty object"));
  z_stream zs{};
  // 16 + MAX_WBITS: expect the gzip wrapper and check its CRC and length.
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) return fail(std::string("zlib would not start"));
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(compressed.data()));
  zs.avail_in = static_cast<uInt>(compressed.size());
  char buffer[64 * 1024];
  std::string error;
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buffer);
    zs.avail_out = sizeof buffer;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buffer, sizeof buffer - zs.avail_out);
    if (out.size() > limit) {
      error = "inflates beyond " + std::to_string(limit) + " bytes";
      break;
    }
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      // Another member follows: objects are concatenations of whole files.
      if (inflateReset(&zs) != Z_OK) {
        error = "zlib would not continue";
        break;
      }
      continue;
    }
    if (rc == Z_OK) {
      if (zs.avail_in == 0 && zs.avail_out != 0) {
        error = "truncated at byte " + std::to_string(compressed.size());
        break;
      }
      continue;
    }
    if (rc == Z_BUF_ERROR && zs.avail_in == 0) {
      error = "truncated at byte " + std::to_string(compressed.size());
      break;
    }
    error = std::string("corrupt at byte ") + std::to_string(zs.total_in) + (zs.msg ? std::string(": ") + zs.msg : "");
    break;
  }
  inflateEnd(&zs);
  if (!error.empty()) return fail(std::string(error));
  return out;
}

UploadedObject decodeUploadedObject(std::string key, std::string_view compressed) {
  UploadedObject object;
  object.key = std::move(key);
  object.bytes = compressed.size();
  auto inflated = gunzipMembers(compressed);
  if (!inflated) {
    object.error = inflated.error();
    return object;
  }
  std::string_view text = inflated.value();
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) continue;
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object())
      object.events.push_back(std::move(parsed));
    else
      ++object.badLines;
  }
  return object;
}

}  // namespace murro
