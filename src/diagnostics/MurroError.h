#pragma once
// One stored SDK error, kept in the defaults store until it is uploaded.
#include <cstdint>
#include <optional>
#include <string>

#include "base/Date.h"
#include "base/PlistValue.h"

namespace murro {

struct MurroError {
  std::string className;
  std::string message;
  std::int64_t line = 0;
  std::string file;
  std::string method;
  std::int64_t version = 0;
  Date date{};

  // Archive form: a record of class "MurroError" with the keys "class",
  // "message", "line", "file", "method", "version" and "date".
  PlistValue toArchive() const;
  // Missing or mistyped members read as "", 0 or the distant past; a value
  // that is not a MurroError record gives none.
  static std::optional<MurroError> fromArchive(const PlistValue& value);

  // file:line className.method: message vN on MMM d, yyyy, h:mm (UTC)
  std::string description() const;
  bool operator==(const MurroError&) const = default;
};

}  // namespace murro
