// Bucket listings come from a server: any bytes must parse or fail cleanly,
// and a page that says more follow must carry the token to fetch them.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "S3BucketListing.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto page = murro::parseListObjects(text);
  if (page && page.value().continuationToken && page.value().continuationToken->empty()) std::abort();
  return 0;
}
