#include "sdk/DataEraser.h"

#include "platform/posix/SandboxLock.h"

#include <algorithm>
#include <atomic>
#include <vector>

#include "app/DefaultsKeys.h"
#include "platform/Platform.h"
#include "platform/SealableFileSystem.h"
#include "platform/posix/PlistDefaultsStore.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/PellikSdk.h"

namespace murro {
namespace {

std::atomic<bool>& erased() {
  static std::atomic<bool> flag{false};
  return flag;
}

// Lets whatever the event queue is doing finish: a write begun before the
// seal lands before the files are removed, not after.
void settleEventQueue() {
  auto queue = DefaultOperationDispatcher::eventDispatcher();
  if (!queue->isCurrent()) queue->dispatchSync([] {});
}

}  // namespace

bool userDataErased() { return erased().load(); }

std::optional<std::string> eraseUserData() {
  // Set first: a start racing the erase is refused from here on.
  erased().store(true);
  PellikSdk::stop();

  Platform& p = platform();
  const std::string sandbox = p.files->sandboxDirectory();
  std::string defaultsFile;
  if (auto store = std::dynamic_pointer_cast<PlistDefaultsStore>(p.defaults)) defaultsFile = store->path();
  if (auto sealable = std::dynamic_pointer_cast<SealableFileSystem>(p.fileSystem)) {
    std::set<std::string> writable;
    if (!defaultsFile.empty()) writable.insert(defaultsFile);
    sealable->seal(sandbox, writable);
  }
  settleEventQueue();

  std::vector<std::string> left;
  if (!p.defaults->eraseAllBut({keys::kPermanentlyStopped})) left.push_back(defaultsFile);

  // Everything the SDK keeps below Documents/ and Library/, files before
  // the directories they are in; the two directories themselves, the
  // defaults file and the sandbox's own files (Info.plist) stay.
  IFileSystem& fs = *p.fileSystem;
  const std::string absoluteDefaults = defaultsFile.empty() ? "" : fs.absolutePath(defaultsFile);
  // The sandbox's lock holds no more than this process's pid; removed while
  // held, a second process could make a new one and share the sandbox.
  const std::string lockFile = fs.absolutePath(sandbox + "/" + kSandboxLockFile);
  for (const std::string& top : {p.files->documentsDirectory(), p.files->libraryDirectory()}) {
    auto below = listRecursively(fs, top);
    std::reverse(below.begin(), below.end());  // contents before their directory
    for (const auto& path : below) {
      if (!absoluteDefaults.empty() && fs.absolutePath(path) == absoluteDefaults) continue;
      if (fs.absolutePath(path) == lockFile) continue;
      auto status = fs.status(path);
      if (!status) continue;
      if (status.value().isDirectory) {
        // The directory of the defaults file stays; a removal fails on it.
        auto entries = fs.listDirectory(path);
        if (!entries || !entries.value().empty()) continue;
      }
      if (auto removed = fs.remove(path); !removed && removed.error() != std::errc::no_such_file_or_directory)
        left.push_back(path);
    }
  }
  if (left.empty()) return std::nullopt;
  std::string text = "could not erase";
  for (const auto& path : left) text += " " + path;
  return text;
}

}  // namespace murro
