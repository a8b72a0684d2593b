#include "platform/InfoPlist.h"

#include "platform/Platform.h"
#include "platform/PlistCodec.h"

namespace murro {

InfoPlist::InfoPlist(IFileSystem& fs, const std::string& path) : dict_(loadDictionaryFile(fs, path, "Info.plist")) {}

PlistDict loadDictionaryFile(IFileSystem& fs, const std::string& path, const std::string& role) {
  auto decoded = plist::readFile(fs, path);
  if (!decoded && decoded.error() == "missing") return {};
  std::string problem;
  if (!decoded) {
    problem = decoded.error();
  } else if (PlistDict* dict = decoded.value().asDict()) {
    return std::move(*dict);
  } else {
    problem = "the root is not a dictionary";
  }
  // Whoever writes this file next would destroy the only evidence of what
  // went wrong; keep it beside the original for diagnosis instead.
  const std::string aside = moveCorruptFileAside(fs, path);
  reportPlatformError(role + " " + path + " is unusable (" + problem + "); " +
                      (aside.empty() ? std::string("it could not be moved aside") : "moved it to " + aside) +
                      "; carrying on with empty values");
  return {};
}

std::optional<PlistValue> InfoPlist::value(const std::string& key) const {
  auto it = dict_.find(key);
  if (it == dict_.end()) return std::nullopt;
  return it->second;
}

std::optional<std::string> InfoPlist::bundleIdentifier() const {
  auto it = dict_.find("CFBundleIdentifier");
  if (it == dict_.end()) return std::nullopt;
  const std::string* id = it->second.asString();
  if (!id || id->empty()) return std::nullopt;
  return *id;
}

std::string moveCorruptFileAside(IFileSystem& fs, const std::string& path) {
  // Bounded so a directory full of earlier casualties cannot stall us forever.
  constexpr int kMaxAttempts = 10000;
  for (int n = 1; n <= kMaxAttempts; ++n) {
    const std::string candidate = path + ".corrupt-" + std::to_string(n);
    // An earlier casualty with this name must survive.
    auto moved = fs.rename(path, candidate, Rename::kNoReplace);
    if (moved) return candidate;
    if (moved.error() != std::errc::file_exists) return {};
  }
  return {};
}

}  // namespace murro
