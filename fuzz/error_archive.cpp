// The stored error list is read back from the defaults file at every start:
// whatever bytes sit under the key, unarchiving and decoding the records must
// not crash, and a decoded record must archive and decode to itself.
#include <cstdint>
#include <cstdlib>

#include "diagnostics/MurroError.h"
#include "platform/KeyedArchive.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto root = murro::keyed_archive::unarchive(murro::Bytes(data, data + size));
  if (!root || !root->isArray()) return 0;
  for (const auto& value : *root->asArray()) {
    auto error = murro::MurroError::fromArchive(value);
    if (!error) continue;
    (void)error->description();
    auto again = murro::MurroError::fromArchive(error->toArchive());
    if (!again || again->message != error->message || again->line != error->line || again->date != error->date)
      std::abort();
  }
  return 0;
}
