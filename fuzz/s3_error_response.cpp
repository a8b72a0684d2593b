// A refused upload's answer comes from the store: any bytes must parse or
// fail cleanly, and a refusal named for the clock must name the store's code.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "upload/S3ErrorResponse.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view body(reinterpret_cast<const char*>(data), size);
  const auto error = murro::parseS3ErrorResponse(body);
  if (!error) return 0;
  if (error->code.empty() || error->message.size() > 400) std::abort();
  for (int status : {400, 403}) {
    const auto text = murro::clockRefusalText(status, *error);
    if (text &&
        (text->rfind("Object storage refused the upload: ", 0) != 0 || text->find(error->code) == std::string::npos))
      std::abort();
  }
  return 0;
}
