// Every log text passes the redaction, and log texts quote what came from
// outside (configuration documents, response bodies): it must survive any
// bytes, escapes and nesting, and a secret written before them must never
// come out in the clear, whatever follows it.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "diagnostics/Redaction.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)murro::redactSecrets(text);
  const std::string planted = R"({"s\u005fkey": "PLANTEDSECRET", "data": "{\"a_key\":\"PLANTEDSECRET\"}"} )";
  if (text.find("PLANTEDSECRET") == std::string::npos &&
      murro::redactSecrets(planted + text).find("PLANTEDSECRET") != std::string::npos)
    std::abort();
  return 0;
}
