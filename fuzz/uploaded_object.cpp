// Objects read back from the bucket: any bytes must give events, counted bad
// lines and counted damage, never inflate without bound, and agree with the
// strict readers about whether the object was intact.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "UploadedObjectReader.h"
#include "events/Zipper.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  constexpr std::size_t kLimit = 1 << 20;
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  const auto object = murro::decodeUploadedObject("fuzz", bytes, kLimit);
  // What could not be read lies within the object; a damaged member is at
  // least its three header bytes.
  if (object.unreadableBytes > size || object.damagedMembers * 3 > size) std::abort();
  // Damage is named exactly when there was some (an empty object is "no data").
  if (size > 0 && object.error.empty() != (object.unreadableBytes == 0)) std::abort();
  // Wholly readable exactly when the strict reader, under the same limit,
  // reads it all; and then the upload check passes it too.
  const bool whole = murro::Zipper::gunzipMembers(bytes, kLimit).ok();
  if (whole != (size > 0 && object.unreadableBytes == 0)) std::abort();
  if (whole && !murro::Zipper::checkGzip(bytes)) std::abort();
  return 0;
}
