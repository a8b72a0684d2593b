// The one escaper and unescaper of JSON string text: the event writer, the
// event file reader and the redaction of logged text all go through them.
// Unescaping takes any bytes from a file or a log; whatever is escaped must
// read back as it was, and a text refused as ill-formed UTF-8 must be one.
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <string>

#include <nlohmann/json.hpp>

#include "base/JsonText.h"
#include "base/Utf8.h"

using namespace murro;

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  (void)json_text::unescaped(text);

  const std::string kept = json_text::escaped(text);
  if (json_text::unescaped(kept) != text) std::abort();

  std::string checked(json_text::maxEscapedSize(text.size()), '\0');
  char* end = json_text::escapeInto(checked.data(), text, json_text::Utf8Bytes::kChecked);
  if ((end != nullptr) != isWellFormedUtf8(text)) std::abort();
  if (end) {
    checked.resize(static_cast<std::size_t>(end - checked.data()));
    if (checked != kept) std::abort();
    if (nlohmann::json::parse("\"" + checked + "\"").get<std::string>() != text) std::abort();
  }
  return 0;
}
