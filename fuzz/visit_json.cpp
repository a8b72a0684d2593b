// The last geofence-triggered visit is read back from the defaults store as
// JSON, so whatever the file on disk holds reaches Visit::decodeJson. A
// decoded visit must encode again and decode to an equal visit.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "visits/Visit.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto decoded = murro::Visit::decodeJson(std::string_view(reinterpret_cast<const char*>(data), size));
  if (!decoded) return 0;
  auto encoded = decoded.value().encodeJson();
  if (!encoded) std::abort();
  auto again = murro::Visit::decodeJson(encoded.value());
  if (!again || !(again.value() == decoded.value()) || again.value().isFake != decoded.value().isFake ||
      again.value().type() != decoded.value().type())
    std::abort();
  return 0;
}
