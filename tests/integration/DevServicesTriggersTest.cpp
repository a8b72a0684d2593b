// The geofence trigger stand-ins of devservices: which triggers a signed
// device is given, and what a notify of a dwell at them leaves behind.
#include <gtest/gtest.h>

#include <chrono>
#include <filesystem>
#include <nlohmann/json.hpp>
#include <string>
#include <vector>

#include "net/DeploymentSettings.h"
#include "support/DevServices.h"
#include "support/DevServicesSigner.h"
#include "support/ScratchDir.h"

namespace murro {
namespace {

using nlohmann::json;
using testing::DevServices;

using Signer = testing::DevServicesSigner;
// Tests devservices' trigger endpoints. GET /api/v1/triggers/active answers only a signed request
// with a valid coordinate, and it serves the posted or file-given trigger document unchanged, with
// one trigger per place added after it when --triggers-around is given. GET
// /api/v1/triggers/notify keeps only whole, signed notifies and answers with a refresh interval or
// with an answer the test set. Each test builds its own Signer for tokens and a DevServices
// instance, so no state passes between tests.
constexpr const char* kUser = Signer::kUser;

// The place triggers expected in the second test carry the same radius, dwell, at_location and
// action as T1. The document is compared byte for byte wherever it is served unchanged.
const std::string kDocument = R"({"refresh_distance_meters": 1000, "refresh_time_m": 240, "triggers": [
  {"id": "T1", "lat": 41.88, "lng": -87.63, "radius_meters": 150, "min_dwell_s": 600, "at_location": true,
   "action": "notify+flush"}]})";

TEST(DevServicesTriggersTest, ActiveTriggersGoOnlyToASignedRequestWithACoordinate) {
  Signer signer;
  DevServices dev;
  // A valid coordinate and platform that each signed case appends to.
  const std::string where = "&lat=41.88&lng=-87.63&platform=1";
  const std::string access = "&app_id=com.example.host&access_id=" + signer.deployment.jwtAccessId;
  // A copy of the deployment's key with one byte changed, so a token signed with it does not
  // verify. This needs key material at least six elements long.
  auto otherKey = signer.deployment.jwtKeyMaterial;
  otherKey[5] += 3;
  struct Case {
    const char* name;
    std::string query;
    int status;
  };
  // Cases with a bad coordinate are signed, so only the coordinate can give their 400. The last
  // case gets 401 rather than 400, so the token is checked before the coordinate.
  const Case cases[] = {
      {"signed", signer.signedQuery(where), 200},
      {"no token", "?user_id=" + std::string(kUser) + access + where, 401},
      {"signed with another key",
       "?user_id=" + std::string(kUser) + access + "&jwt=" + signer.token(kUser, otherKey) + where, 401},
      {"a token for another user",
       "?user_id=" + std::string(kUser) + access + "&jwt=" + signer.token("SOMEONE-ELSE") + where, 401},
      {"another access id",
       "?user_id=" + std::string(kUser) + "&access_id=00000000-0000-4000-8000-000000000000&jwt=" + signer.token(kUser) +
           where,
       401},
      {"no lat", signer.signedQuery("&lng=-87.63&platform=1"), 400},
      {"no lng", signer.signedQuery("&lat=41.88&platform=1"), 400},
      {"lat as a word", signer.signedQuery("&lat=north&lng=-87.63&platform=1"), 400},
      {"lat with trailing text", signer.signedQuery("&lat=41.88x&lng=-87.63&platform=1"), 400},
      {"lng empty", signer.signedQuery("&lat=41.88&lng=&platform=1"), 400},
      {"lat beyond a pole", signer.signedQuery("&lat=91&lng=-87.63&platform=1"), 400},
      {"lng not a number", signer.signedQuery("&lat=41.88&lng=nan&platform=1"), 400},
      {"an unsigned request without a coordinate is refused for its token", "?user_id=x", 401},
  };
  for (const auto& c : cases) {
    const auto answer = dev.send("GET", "/api/v1/triggers/active" + c.query);
    EXPECT_EQ(answer.status, c.status) << c.name << ": " << answer.body;
    if (c.status == 200) {
      // With no triggers set, the answer is an empty list, compared as parsed JSON so spacing does
      // not matter.
      EXPECT_EQ(json::parse(answer.body), json::parse(R"({"triggers": []})")) << c.name;
    } else {
      // The only newline must be the last byte. For example, "bad lat\n" has size 8 and its
      // newline at 7.
      EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << c.name << ": a one-line reason";
    }
  }

  // What is posted is served as it is, a broken document too.
  for (const std::string& document : {kDocument, std::string("{\"triggers\": [")}) {
    // The broken document still gets a 200 with its own bytes, so setTriggers does not check what
    // it is given.
    dev.setTriggers(document);
    const auto answer = dev.send("GET", "/api/v1/triggers/active" + signer.signedQuery(where));
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, document);
  }
}

TEST(DevServicesTriggersTest, TheTriggersFileIsServedWithOneTriggerPerPlaceAfterItsOwn) {
  Signer signer;
  testing::ScratchDir dir;
  dir.write("triggers.json", kDocument);
  dir.write("places.json", R"([{"lat": 41.9, "lng": -87.7}, {"lat": 40.7, "lng": -74.0}])");
  const std::string query = signer.signedQuery("&lat=41.88&lng=-87.63&platform=1");
  {
    // With --triggers alone, the file is served byte for byte.
    DevServices dev("{}", "", {"--triggers", dir.file("triggers.json")});
    const auto answer = dev.send("GET", "/api/v1/triggers/active" + query);
    EXPECT_EQ(answer.status, 200);
    EXPECT_EQ(answer.body, kDocument);
  }
  {
    // The places are added after the file's own trigger in file order, with ids place-1 and
    // place-2.
    DevServices dev("{}", "", {"--triggers", dir.file("triggers.json"), "--triggers-around", dir.file("places.json")});
    const auto answer = dev.send("GET", "/api/v1/triggers/active" + query);
    EXPECT_EQ(answer.status, 200);
    json expected = json::parse(kDocument);
    expected["triggers"].push_back(json::parse(R"({"id": "place-1", "lat": 41.9, "lng": -87.7, "radius_meters": 150,
        "min_dwell_s": 600, "at_location": true, "action": "notify+flush"})"));
    expected["triggers"].push_back(json::parse(R"({"id": "place-2", "lat": 40.7, "lng": -74.0, "radius_meters": 150,
        "min_dwell_s": 600, "at_location": true, "action": "notify+flush"})"));
    EXPECT_EQ(json::parse(answer.body), expected);
  }
  {
    // Without --triggers, only the two place triggers are served.
    DevServices dev("{}", "", {"--triggers-around", dir.file("places.json")});
    const auto answer = dev.send("GET", "/api/v1/triggers/active" + query);
    EXPECT_EQ(json::parse(answer.body)["triggers"].size(), 2u) << answer.body;
    // Read for every request: places that are not places, or no file, are
    // the service's fault.
    dir.write("places.json", R"([{"lat": "41.9", "lng": -87.7}])");
    EXPECT_EQ(dev.send("GET", "/api/v1/triggers/active" + query).status, 500);
    std::filesystem::remove(dir.file("places.json"));
    EXPECT_EQ(dev.send("GET", "/api/v1/triggers/active" + query).status, 500);
  }
  {
    // The constructor does not refuse a missing file; the failure shows only as a 500 when a
    // request comes.
    DevServices dev("{}", "", {"--triggers", dir.file("missing.json")});
    EXPECT_EQ(dev.send("GET", "/api/v1/triggers/active" + query).status, 500);
  }
}

TEST(DevServicesTriggersTest, ANotifyIsKeptOnlyWhenSignedAndWhole) {
  Signer signer;
  // Sets the refresh seconds that the accepted notify answers with, 300 here instead of the
  // default 120.
  DevServices dev("{}", "", {"--notify-refresh-seconds", "300"});
  const std::vector<std::pair<std::string, std::string>> whole{{"user_id", kUser},
                                                               {"app_id", "com.example.host"},
                                                               {"access_id", signer.deployment.jwtAccessId},
                                                               {"jwt", signer.token(kUser)},
                                                               {"id", "T1,place-2"},
                                                               {"arrival_s", "1800000000"},
                                                               {"tz", "America/Chicago"},
                                                               {"dwell_s", "720"},
                                                               {"platform", "1"},
                                                               {"lat", "41.88"},
                                                               {"lng", "-87.63"}};
  // The whole query with `name` set to `value`, or left out when that is null.
  auto query = [&whole](const std::string& name, const char* value) {
    std::string target = "/api/v1/triggers/notify";
    for (const auto& [n, v] : whole) {
      // query("dwell_s", nullptr) leaves dwell_s out, while query("id", "T1,") replaces only the
      // id. query("", nullptr) matches no name and gives the whole query, whose first pair takes
      // "?" and the rest "&".
      if (n == name && !value) continue;
      target += (target.find('?') == std::string::npos ? "?" : "&") + n + "=" + (n == name ? value : v);
    }
    return target;
  };

  const auto accepted = dev.send("GET", query("", nullptr));
  EXPECT_EQ(accepted.status, 200) << accepted.body;
  EXPECT_EQ(json::parse(accepted.body), json::parse(R"({"refresh_survey_availability_in_seconds": 300})"));

  struct Case {
    const char* name;
    const char* value;
    int status;
  };
  // A missing or malformed field gives 400 and a failed identity gives 401. An empty app_id is a
  // 400, not a 401.
  const Case refused[] = {
      {"id", nullptr, 400},
      {"id", "", 400},
      {"id", "T1,", 400},
      {"id", ",T1", 400},
      {"id", "T1,,T2", 400},
      {"arrival_s", nullptr, 400},
      {"arrival_s", "soon", 400},
      {"arrival_s", "12.5", 400},
      {"arrival_s", "-1", 400},
      {"dwell_s", nullptr, 400},
      {"dwell_s", "1e3", 400},
      {"tz", nullptr, 400},
      {"platform", nullptr, 400},
      {"lat", nullptr, 400},
      {"lat", "x", 400},
      {"lng", nullptr, 400},
      {"lng", "-181", 400},
      {"app_id", "", 400},
      {"jwt", nullptr, 401},
      {"jwt", "a.b.c", 401},
      {"user_id", "SOMEONE-ELSE", 401},
      {"access_id", "someone", 401},
  };
  // None of these requests may add to the kept notifies, which the check after the loop shows by
  // keeping just the first.
  for (const auto& c : refused) {
    const std::string target = query(c.name, c.value);
    const auto answer = dev.send("GET", target);
    EXPECT_EQ(answer.status, c.status) << c.name << "=" << (c.value ? c.value : "(none)") << ": " << answer.body;
    EXPECT_EQ(answer.body.find('\n'), answer.body.size() - 1) << c.name << ": a one-line reason";
  }

  // Only the whole, signed one was kept.
  EXPECT_EQ(json::parse(dev.notifies()), json::parse(R"([{"ids": ["T1", "place-2"], "arrival_s": 1800000000,
      "dwell_s": 720, "tz": "America/Chicago", "lat": 41.88, "lng": -87.63, "user_id": "3F2B7C1E-USER"}])"));

  // The answer can be anything a test wants the SDK to meet.
  for (const std::string& answer : {std::string("{}"), std::string("not json")}) {
    // The set answer is served as its bytes, even when it is not JSON.
    dev.setNotifyAnswer(answer);
    const auto reply = dev.send("GET", query("", nullptr));
    EXPECT_EQ(reply.status, 200);
    EXPECT_EQ(reply.body, answer);
  }
  // There are three kept notifies: the first accepted one and the two in the answer loop.
  EXPECT_EQ(json::parse(dev.notifies()).size(), 3u);
}

TEST(DevServicesTriggersTest, ANotifyAnswersTwoMinutesByDefault) {
  Signer signer;
  DevServices dev;
  // Zero for arrival_s and dwell_s is accepted, while -1 for arrival_s was refused.
  const auto answer =
      dev.send("GET", "/api/v1/triggers/notify" + signer.signedQuery("&id=T1&arrival_s=0&tz=UTC&dwell_s=0&platform=1"
                                                                     "&lat=0&lng=0"));
  EXPECT_EQ(answer.status, 200) << answer.body;
  // Without --notify-refresh-seconds, the answer is 120 seconds.
  EXPECT_EQ(json::parse(answer.body), json::parse(R"({"refresh_survey_availability_in_seconds": 120})"));
}

}  // namespace
}  // namespace murro
