// Erasing the user's data on request: afterwards the sandbox holds nothing of
// theirs (looked for byte by byte in every file left), an opt-out stays
// recorded, and nothing the process still runs or holds brings the data
// back. Each case is a process of its own (ctest), as an erase is for the
// rest of its process.
#include <gtest/gtest.h>

#include <bit>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>
#include <string>
#include <vector>

#include "murropellik/Tavlo.h"
#include "murropellik/TavloTesting.h"
#include "murropellik/murropellik.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"
#include "support/EventIds.h"
#include "support/TestSandbox.h"
#include "visits/PersonalizedPlacesRepository.h"

using namespace murro;
using murro::testing::eventIdsBelow;
using murro::testing::TestSandbox;
namespace fs = std::filesystem;

namespace {

constexpr double kHomeLatitude = 41.8812345;
constexpr double kHomeLongitude = -87.6298765;
constexpr const char* kHostUserId = "host-user-4711";

std::string readAll(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Every regular file below the sandbox, relative to it.
std::set<std::string> filesIn(const std::string& sandbox) {
  std::set<std::string> out;
  for (const auto& entry : fs::recursive_directory_iterator(sandbox))
    if (!entry.is_directory()) out.insert(fs::relative(entry.path(), sandbox).string());
  return out;
}

// A double as a binary property list stores it: eight bytes, big-endian.
std::string bigEndianBytes(double value) {
  std::uint64_t bits = std::bit_cast<std::uint64_t>(value);
  std::string out(8, '\0');
  for (int i = 7; i >= 0; --i, bits >>= 8) out[static_cast<std::size_t>(i)] = static_cast<char>(bits & 0xFF);
  return out;
}

// A user with a little of everything: ids, a home, visits in the event files
// and the database, a finished and compressed file and an open one.
void liveAWhile(TestSandbox& sandbox) {
  ASSERT_EQ(Tavlo::start(nullptr, false), 0);
  Tavlo::passThirdPartyUserId(kHostUserId);
  PersonalizedPlacesRepository(platform().defaults)
      .updatePersonalizedPlaces(R"({"home": {"latitude": 41.8812345, "longitude": -87.6298765, "radius": 120}})");
  const double now = unixSeconds(sandbox.sim().clock->now());
  TavloTesting::triggerVisit(kHomeLatitude, kHomeLongitude, 10, now - 3600, now - 60);
  sandbox.drain();
  TavloTesting::forceAnnotation();
  sandbox.drain();
  TavloTesting::triggerVisit(kHomeLatitude + 0.01, kHomeLongitude, 10, now);
  sandbox.drain();
}

class DataEraseTest : public ::testing::TestWithParam<bool> {};

TEST_P(DataEraseTest, NothingOfTheUserIsLeftAndNothingComesBack) {
  const bool optedOut = GetParam();
  TestSandbox sandbox;
  liveAWhile(sandbox);
  if (HasFatalFailure()) return;
  const std::string userId = Tavlo::userId();
  ASSERT_EQ(userId.size(), 36u);
  const auto written = eventIdsBelow(sandbox.dir() + "/Documents/logs");
  const std::set<std::string> eventIds(written.begin(), written.end());
  ASSERT_FALSE(eventIds.empty()) << "the visits wrote events";
  ASSERT_TRUE(filesIn(sandbox.dir()).count("Documents/VisitModel.sqlite"));
  if (optedOut) Tavlo::userOptOut();

  EXPECT_EQ(Tavlo::eraseAllData(), std::nullopt);

  // What the process still runs and holds tries to store the user's data again.
  EXPECT_EQ(Tavlo::start(nullptr, false), optedOut ? 3 : 1);
  EXPECT_EQ(Tavlo::restore(nullptr, false), optedOut ? 3 : 1);
  Tavlo::passThirdPartyUserId(kHostUserId);
  PersonalizedPlacesRepository(platform().defaults)
      .updatePersonalizedPlaces(R"({"home": {"latitude": 41.8812345, "longitude": -87.6298765, "radius": 120}})");
  TavloTesting::triggerVisit(kHomeLatitude, kHomeLongitude, 10, unixSeconds(sandbox.sim().clock->now()));
  TavloTesting::forceAnnotation();
  sandbox.drain();
  sandbox.sim().dispatch->advanceBy(std::chrono::hours(24));
  sandbox.drain();
  EXPECT_TRUE(Tavlo::getPreviouslyDownloadedSurveys().empty());

  const std::string defaults = fs::relative(sandbox.defaultsPath(), sandbox.dir()).string();
  const std::set<std::string> left = filesIn(sandbox.dir());
  EXPECT_EQ(left, (std::set<std::string>{"Info.plist", defaults}));
  std::vector<std::pair<std::string, std::string>> needles{{"user id", userId},
                                                           {"host's user id", kHostUserId},
                                                           {"home latitude", "41.88123"},
                                                           {"home longitude", "-87.62987"},
                                                           {"home latitude, binary", bigEndianBytes(kHomeLatitude)},
                                                           {"home longitude, binary", bigEndianBytes(kHomeLongitude)}};
  for (const auto& id : eventIds) needles.emplace_back("event id", id);
  for (const auto& file : left) {
    const std::string bytes = readAll(sandbox.dir() + "/" + file);
    for (const auto& [what, needle] : needles)
      EXPECT_EQ(bytes.find(needle), std::string::npos) << what << " " << needle << " found in " << file;
  }
  // The defaults file holds the opt-out and nothing else.
  const auto stored = plist::decode(readAll(sandbox.defaultsPath()));
  ASSERT_TRUE(stored.ok());
  const PlistDict expected = optedOut ? PlistDict{{"permanentlyStopped", PlistValue(true)}} : PlistDict{};
  ASSERT_TRUE(stored.value().asDict());
  EXPECT_EQ(*stored.value().asDict(), expected);
  EXPECT_EQ(Tavlo::isUserOptedOut(), optedOut);
  EXPECT_EQ(Tavlo::userId(), "");
  EXPECT_EQ(Tavlo::thirdPartyId(), "");
}

INSTANTIATE_TEST_SUITE_P(Users, DataEraseTest, ::testing::Values(false, true),
                         [](const ::testing::TestParamInfo<bool>& info) {
                           return info.param ? "OptedOut" : "Participating";
                         });

// The user opts out after the erase: the one choice that is still recorded.
TEST(DataEraseTest, AnOptOutAfterTheEraseIsRecorded) {
  TestSandbox sandbox;
  liveAWhile(sandbox);
  if (HasFatalFailure()) return;
  EXPECT_EQ(Tavlo::eraseAllData(), std::nullopt);
  Tavlo::userOptOut();
  EXPECT_TRUE(Tavlo::isUserOptedOut());
  const auto stored = plist::decode(readAll(sandbox.defaultsPath()));
  ASSERT_TRUE(stored.ok());
  ASSERT_TRUE(stored.value().asDict());
  EXPECT_EQ(*stored.value().asDict(), (PlistDict{{"permanentlyStopped", PlistValue(true)}}));
}

TEST(DataEraseTest, TheCInterfaceErasesAndSaysWhatItRefused) {
  char* why = nullptr;
  EXPECT_EQ(murro_erase_all_data(&why), MURRO_ERR_REFUSED) << "no sandbox yet";
  EXPECT_EQ(why, nullptr);
  TestSandbox sandbox;
  liveAWhile(sandbox);
  if (HasFatalFailure()) return;
  char* id = nullptr;
  ASSERT_EQ(murro_user_id(&id), MURRO_OK);
  const std::string userId = id;
  murro_free_string(id);

  EXPECT_EQ(murro_erase_all_data(nullptr), MURRO_OK);
  int code = -1;
  EXPECT_EQ(murro_start(nullptr, 0, &code), MURRO_OK);
  EXPECT_EQ(code, 1);
  ASSERT_EQ(murro_user_id(&id), MURRO_OK);
  EXPECT_STREQ(id, "");
  murro_free_string(id);
  for (const auto& file : filesIn(sandbox.dir()))
    EXPECT_EQ(readAll(sandbox.dir() + "/" + file).find(userId), std::string::npos) << file;
  // Erasing again finds nothing more to erase.
  EXPECT_EQ(murro_erase_all_data(&why), MURRO_OK);
}

}  // namespace
