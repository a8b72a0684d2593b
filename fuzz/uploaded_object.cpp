// Objects read back from the bucket: any bytes must give events, counted bad
// lines or an error, and never inflate without bound.
#include <cstddef>
#include <cstdint>
#include <string_view>

#include "events/Zipper.h"
#include "upload/UploadedObjectReader.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view bytes(reinterpret_cast<const char*>(data), size);
  auto object = murro::decodeUploadedObject("fuzz", bytes);
  (void)murro::Zipper::gunzipMembers(bytes, 1 << 20);
  return object.events.size() > size ? 1 : 0;
}
