/*
 * Tests SealableFileSystem, which wraps posixFileSystem(). Once seal() is given a directory and a
 * list of paths to leave writable, it refuses new writes below that directory. A single
 * table-driven test tries each kind of write, and also reading, listing and removing, and compares
 * the result of each with the expected outcome. Afterwards it checks on disk that the refused
 * writes left nothing behind.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <string>

#include "platform/FileSystem.h"
#include "platform/SealableFileSystem.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

namespace fs = std::filesystem;

// Once sealed, nothing new can be written below the directory but at the
// paths left writable; reading, listing and removing go on, and the rest of
// the file system is untouched, a sibling whose name starts alike included.
TEST(SealableFileSystemTest, NothingIsWrittenBelowTheSealedDirectoryButTheWritablePaths) {
  testing::ScratchDir scratch;
  const std::string sandbox = scratch.path() + "/sandbox";
  const std::string kept = sandbox + "/Library/Preferences/host.plist";
  fs::create_directories(sandbox + "/Documents/logs");
  fs::create_directories(sandbox + "/Library/Preferences");
  // The name "sandbox-other" starts with the same characters as the sealed directory. Writes there
  // are expected to succeed, so the seal has to compare whole path components, not just a text
  // prefix.
  fs::create_directories(scratch.path() + "/sandbox-other");
  // This existing event file is the target for the append, read and remove cases.
  std::ofstream(sandbox + "/Documents/logs/vedf_A.log") << "line\n";
  SealableFileSystem sealable(posixFileSystem());
  // Only `kept` stays writable. Every other path below the sandbox is treated as sealed from this
  // call on.
  sealable.seal(sandbox, {kept});

  struct Case {
    const char* name;
    std::function<bool()> succeeds;
    bool expected;
  };
  const auto writes = [&](const std::string& path, OpenForWriting how) {
    return sealable.openForWriting(path, how, 0600).ok();
  };
  const Case cases[] = {
      {"a new event file", [&] { return writes(sandbox + "/Documents/logs/vedf_B.log", OpenForWriting::kCreateNew); },
       false},
      {"appending to an existing file",
       [&] { return writes(sandbox + "/Documents/logs/vedf_A.log", OpenForWriting::kAppend); }, false},
      {"a database opened to write",
       [&] { return sealable.openRandomAccess(sandbox + "/Documents/db", true, 0600).ok(); }, false},
      {"a path that climbs back in",
       [&] { return writes(sandbox + "/Documents/../Documents/x", OpenForWriting::kCreateNew); }, false},
      {"a new directory", [&] { return sealable.createDirectories(sandbox + "/Documents/new").ok(); }, false},
      {"a rename into it",
       [&] {
         std::ofstream(scratch.path() + "/outside") << "x";
         // The source lies outside the seal, but the target lies inside it, so the rename is
         // refused.
         return sealable.rename(scratch.path() + "/outside", sandbox + "/Documents/moved", Rename::kReplace).ok();
       },
       false},
      {"the writable file", [&] { return writes(kept, OpenForWriting::kCreateOrTruncate); }, true},
      {"an atomic write of the writable file",
       [&] {
         return writeFileAtomically(sealable, kept, Bytes{'b', 'p'}).ok();
       },
       true},
      {"an existing directory made again", [&] { return sealable.createDirectories(sandbox + "/Documents").ok(); },
       true},
      {"a sibling directory", [&] { return writes(scratch.path() + "/sandbox-other/f", OpenForWriting::kCreateNew); },
       true},
      {"reading", [&] { return sealable.readFile(sandbox + "/Documents/logs/vedf_A.log", 100).ok(); }, true},
      {"listing", [&] { return sealable.listDirectory(sandbox + "/Documents/logs").ok(); }, true},
      {"removing", [&] { return sealable.remove(sandbox + "/Documents/logs/vedf_A.log").ok(); }, true},
  };
  // Each case runs in table order, so the remove case runs after the read case on the same file.
  for (const auto& c : cases) EXPECT_EQ(c.succeeds(), c.expected) << c.name;
  EXPECT_FALSE(fs::exists(sandbox + "/Documents/logs/vedf_B.log"));
  EXPECT_FALSE(fs::exists(sandbox + "/Documents/moved"));
  // The sealed directory itself reports not writable.
  EXPECT_FALSE(sealable.isWritable(sandbox + "/Documents"));
}

}  // namespace
}  // namespace murro
