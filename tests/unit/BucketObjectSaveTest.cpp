#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>

#include "BucketCommand.h"
#include "support/ScratchDir.h"

namespace {

namespace fs = std::filesystem;
using murro::testing::ScratchDir;

const std::string kBytes("bytes\0of it", 11);  // all of them, the NUL too

// What becomes of one object saved into a directory that already holds
// "taken" (a file) and "logs/" (a directory).
TEST(BucketObjectSaveTest, SavesUnderItsKeyOrSaysWhyNot) {
  struct Case {
    const char* key;
    const char* error;  // the start of the message; null: saved
    const char* savedAs;
  };
  const Case cases[] = {
      {"ios/production/y=2027/m=01/edz_a.gz", nullptr, "ios/production/y=2027/m=01/edz_a.gz"},
      {"logs/./b.gz", nullptr, "logs/b.gz"},
      {"logs/../c.gz", nullptr, "c.gz"},
      {"../escape.gz", "not saving object with unsafe key '../escape.gz'", nullptr},
      {"logs/../../escape.gz", "not saving object with unsafe key", nullptr},
      {"/etc/escape.gz", "not saving object with unsafe key", nullptr},
      {"", "not saving object with unsafe key", nullptr},
      {"logs/", "not saving object with key 'logs/', which names no file", nullptr},
      {".", "not saving object with key '.', which names no file", nullptr},
      {"taken/d.gz", "cannot save object 'taken/d.gz' as ", nullptr},  // a file where a directory must go
      {"logs", "cannot save object 'logs' as ", nullptr},              // a directory where the file must go
  };
  for (const auto& c : cases) {
    ScratchDir scratch;
    scratch.write("taken", "a file");
    fs::create_directories(scratch.file("logs"));
    const auto failed = pelliksim::saveBucketObject(scratch.path(), c.key, kBytes);
    if (c.error) {
      ASSERT_TRUE(failed) << c.key;
      EXPECT_EQ(failed->rfind(c.error, 0), 0u) << c.key << ": " << *failed;
      EXPECT_EQ(scratch.read("taken"), "a file") << c.key;
      EXPECT_FALSE(fs::exists(fs::path(scratch.path()).parent_path() / "escape.gz")) << c.key;
    } else {
      EXPECT_FALSE(failed) << c.key << ": " << *failed;
      EXPECT_EQ(scratch.read(c.savedAs), kBytes) << c.key;
    }
  }
}

}  // namespace
