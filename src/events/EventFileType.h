#pragma once
// The kinds of event file. A file's kind is read from its name alone,
// so the prefixes and extensions are part of the on-disk format.
#include <string_view>

namespace murro {

struct EventFileType {
  // Views of literals: the kinds are constants that event-queue work may
  // still read while the process exits, so they must need no destruction.
  std::string_view prefix;
  std::string_view ext;

  // The file the recorder writes into, before any visit annotation.
  static const EventFileType NON_ANNOTATED;
  // An annotated file waiting to be compressed.
  static const EventFileType UNZIPPED;
  // A compressed file, ready for upload.
  static const EventFileType ZIPPED;
  // A compressed file found damaged before upload ("edz_<uuid>.gz.damaged"):
  // never sent, kept beside the others only until it expires, so that what
  // went wrong can still be looked at.
  static const EventFileType SET_ASIDE;

  // True when the path's extension is exactly `ext` and its last component
  // begins with `prefix`. The extension alone cannot tell NON_ANNOTATED from
  // UNZIPPED (both "log"), and "edf" must not claim a "vedf" file, so the
  // prefix is tested against the start of the name only.
  bool matches(std::string_view path) const;

  bool operator==(const EventFileType&) const = default;
};

inline constexpr EventFileType EventFileType::NON_ANNOTATED{"vedf", "log"};
inline constexpr EventFileType EventFileType::UNZIPPED{"edf", "log"};
inline constexpr EventFileType EventFileType::ZIPPED{"edz", "gz"};
inline constexpr EventFileType EventFileType::SET_ASIDE{"edz", "damaged"};

}  // namespace murro
