#include "platform/InfoPlist.h"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include "platform/Platform.h"
#include "platform/PlistCodec.h"

namespace murro {

InfoPlist::InfoPlist(std::string path) : dict_(loadDictionaryFile(path, "Info.plist")) {}

PlistDict loadDictionaryFile(const std::string& path, const std::string& role) {
  auto decoded = plist::readFile(path);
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
  const std::string aside = moveCorruptFileAside(path);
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

std::string moveCorruptFileAside(const std::string& path) {
  // Bounded so a directory full of earlier casualties cannot stall us forever.
  constexpr int kMaxAttempts = 10000;
  for (int n = 1; n <= kMaxAttempts; ++n) {
    const std::string candidate = path + ".corrupt-" + std::to_string(n);
    // RENAME_NOREPLACE: an earlier casualty with this name must survive.
    if (::renameat2(AT_FDCWD, path.c_str(), AT_FDCWD, candidate.c_str(), RENAME_NOREPLACE) == 0) return candidate;
    if (errno == EEXIST) continue;
    if (errno != EINVAL && errno != ENOSYS) return {};
    // The file system cannot refuse to replace; a link cannot replace either.
    if (::link(path.c_str(), candidate.c_str()) == 0) {
      ::unlink(path.c_str());
      return candidate;
    }
    if (errno != EEXIST) return {};
  }
  return {};
}

}  // namespace murro
