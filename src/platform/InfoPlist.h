#pragma once
// The host's bundle information, read from <sandbox>/Info.plist once. A
// missing file means an empty dictionary; a corrupt one is moved aside for
// diagnosis (never overwritten) and reported, and the host carries on.
#include <optional>
#include <string>

#include "base/PlistValue.h"
#include "platform/FileSystem.h"

namespace murro {

class InfoPlist {
 public:
  InfoPlist(IFileSystem& fs, const std::string& path);
  std::optional<PlistValue> value(const std::string& key) const;
  // CFBundleIdentifier when it is a non-empty string.
  std::optional<std::string> bundleIdentifier() const;
  const PlistDict& dictionary() const { return dict_; }

 private:
  PlistDict dict_;
};

// Reads a property-list file whose root must be a dictionary. A missing file
// reads as empty; an unusable one is moved aside (see below), reported with
// `role` and its path, and reads as empty too.
PlistDict loadDictionaryFile(IFileSystem& fs, const std::string& path, const std::string& role);

// Renames a bad file to "<path>.corrupt-<n>" (first free n) and returns the new
// path, or empty when the rename failed.
std::string moveCorruptFileAside(IFileSystem& fs, const std::string& path);

}  // namespace murro
