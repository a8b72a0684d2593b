/*
 * Turns one uploaded object back into events. It inflates every gzip member, splits the text on
 * newlines, parses each non-empty line as JSON and keeps the objects, counting every other line as
 * bad.
 */
#include "upload/UploadedObjectReader.h"

#include "events/Zipper.h"

namespace murro {

UploadedObject decodeUploadedObject(std::string key, std::string_view compressed) {
  UploadedObject object;
  object.key = std::move(key);
  object.bytes = compressed.size();
  auto inflated = Zipper::gunzipMembers(compressed);
  // When the object will not inflate, only the key, the compressed size and the error come back,
  // with no events.
  if (!inflated) {
    object.error = inflated.error();
    return object;
  }
  std::string_view text = inflated.value();
  while (!text.empty()) {
    const auto end = text.find('\n');
    const std::string_view line = text.substr(0, end);
    // A final line with no trailing newline is still read, and the loop ends once nothing is left.
    text = end == std::string_view::npos ? std::string_view{} : text.substr(end + 1);
    if (line.empty()) continue;
    // Parsing runs with exceptions off. Invalid text gives a discarded value, which is not an
    // object, so it counts as a bad line.
    auto parsed = nlohmann::json::parse(line, nullptr, false);
    if (parsed.is_object())
      object.events.push_back(std::move(parsed));
    else
      ++object.badLines;
  }
  return object;
}

}  // namespace murro
