// The storage keys arrive wrapped in the downloaded configuration: any text
// must unwrap to a UTF-8 key or to none, and never crash.
#include <cstdint>
#include <cstdlib>
#include <string>

#include "base/Utf8.h"
#include "upload/S3RequestBuilder.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  for (const std::string& key : {murro::unwrapAccessKey(text), murro::unwrapSecretKey(text)}) {
    if (!murro::isWellFormedUtf8(key)) std::abort();
    if (text.size() < 5 && !key.empty()) std::abort();
  }
  return 0;
}
