// The geocoder's data file is read from disk at every start: whatever its
// bytes, the reader must refuse them with a short error, or accept a file
// whose every look-up stays inside it and answers in form. Almost every
// mutation breaks the checksum, so each input is also tried with its
// checksum made right, to reach the checks behind it.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "platform/posix/ZipCodeData.h"

namespace {

namespace zd = murro::zipcode_data;

void check(const std::string& bytes) {
  auto parsed = murro::ZipCodeData::parse(bytes);
  if (!parsed) {
    if (parsed.error().empty() || parsed.error().size() > 200) std::abort();
    return;
  }
  const double positions[][2] = {{40.7484, -73.9967}, {0, 0}, {90, 180}, {-90, -180}, {21.3, -157.8}, {61.2, -149.9}};
  for (const auto& p : positions) {
    const auto match = parsed.value().nearest(p[0], p[1]);
    if (match.zip.size() != 5 || match.state.size() != 2 || match.city.size() > 255) std::abort();
    if (!(match.distanceMetres >= 0 && match.distanceMetres <= 20100000)) std::abort();
  }
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  std::string bytes(reinterpret_cast<const char*>(data), size);
  check(bytes);
  if (bytes.size() >= zd::kHeaderSize) {
    const std::uint32_t sum = zd::checksum(bytes);
    for (int i = 0; i < 4; ++i) bytes[zd::kChecksumOffset + i] = static_cast<char>((sum >> (8 * i)) & 0xFF);
    check(bytes);
  }
  return 0;
}
