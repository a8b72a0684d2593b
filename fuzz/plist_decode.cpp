// Property-list decoding of untrusted bytes: must never crash, hang or blow
// the stack, and whatever it accepts must survive a binary round trip.
#include <cstdint>
#include <cstdlib>

#include "platform/PlistCodec.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const murro::Bytes input(data, data + size);
  auto decoded = murro::plist::decode(input);
  if (!decoded) return 0;
  auto again = murro::plist::decode(murro::plist::encodeBinary(decoded.value()));
  if (!again) std::abort();
  return 0;
}
