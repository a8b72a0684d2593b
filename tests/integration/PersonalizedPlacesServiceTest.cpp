// Home and work identification end to end: visits in a real visit store on
// the simulated platform, uploaded with a signed token to devservices over
// loopback, and the answer stored as the user's places.
#include <gtest/gtest.h>

#include <cstdlib>
#include <ctime>
#include <nlohmann/json.hpp>

#include "app/AppClock.h"
#include "app/AppIdentity.h"
#include "app/DefaultsKeys.h"
#include "config/ConfigurationManager.h"
#include "events/EventToJsonConverter.h"
#include "net/DeploymentSettings.h"
#include "net/HMacSHA256Murro.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "net/NetworkHelper.h"
#include "platform/Platform.h"
#include "platform/TzifTimeZone.h"
#include "scheduling/AlarmFactory.h"
#include "support/DevServices.h"
#include "support/RecordingEventRecorder.h"
#include "support/TestSandbox.h"
#include "visits/DataController.h"
#include "visits/PersonalizedPlaceUploader.h"
#include "visits/VisitRecorder.h"

namespace murro {
namespace {

using std::chrono::hours;
using std::chrono::minutes;
using testing::DevServices;
using testing::RecordingEventRecorder;
using testing::SandboxOptions;
using testing::TestSandbox;

const Location kHome(37.7599, -122.4148);
const Location kWork(37.7897, -122.4000);
const Location kGym(37.7680, -122.4290);
const Location kOldHome(37.3382, -121.8863);  // where the user lived before the look-back window

// devservices judges a token's expiry by the real clock, so the simulated
// present must not fall behind it: the test epoch, moved by whole weeks.

struct Service {
  Service() {
    // Made once per process into the token: set before anything signs.
    platform().defaults->setObject(keys::kUserId, "3F2B7C1E-USER");
    auto settings =
        DeploymentSettings::parse(dev.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
    EXPECT_TRUE(settings.ok());
    deployment = std::make_shared<const DeploymentSettings>(settings.value());
    installDeployment(deployment);
    setSharedEventRecorder(events);
  }
  ~Service() {
    setSharedEventRecorder(nullptr);
    installDeployment(nullptr);
  }

  TestSandbox sandbox{testing::sandboxAheadOfRealTime()};
  DevServices dev;
  std::shared_ptr<const DeploymentSettings> deployment;
  std::shared_ptr<RecordingEventRecorder> events = std::make_shared<RecordingEventRecorder>();
};

// `hour` hours after midnight on the user's clock, `daysAgo` days before the
// simulated present's day. The service judges nights on the clock of the
// stay's place: San Francisco's.
Date at(int daysAgo, double hour) {
  static const auto zone = TzifTimeZone::load("America/Los_Angeles").value();
  const Date midnight = testing::testEpochAheadOfRealTime() - hours(8);  // 00:00 UTC on a Friday
  // The wall clock's reading written as if it were UTC, then moved by the
  // offset in force then.
  const Date wall = midnight - hours(24 * daysAgo) + minutes(static_cast<int>(hour * 60));
  const auto guess = std::chrono::seconds(zone->secondsFromGmt(wall).value_or(0));
  return wall - std::chrono::seconds(zone->secondsFromGmt(wall - guess).value_or(0));
}

int gVisitId = 0;
Visit stay(const Location& where, Date arrival, Date departure, double jitterMetres = 0) {
  const Location centre = where.addMetersToLatitude(jitterMetres);
  const std::string id = std::to_string(++gVisitId);
  return Visit(centre.latitude, centre.longitude, 15, arrival, departure, "c" + id, id, "p" + id, false, true,
               departure, false);
}

// Ten days of a plausible life: nights at home, weekday office hours, the
// gym on some evenings and on Saturday; and, three weeks ago, a long stay
// at a former home that the look-back window must drop.
std::vector<Visit> tenDays() {
  std::vector<Visit> visits;
  for (int daysAgo = 10; daysAgo >= 1; --daysAgo) {
    const int weekday = ((5 - daysAgo) % 7 + 7) % 7;  // 0 Sunday ... 6 Saturday
    const bool workday = weekday >= 1 && weekday <= 5;
    // Home from the evening until the next morning, a few metres apart each night.
    visits.push_back(stay(kHome, at(daysAgo, workday ? 19.5 : 17), at(daysAgo - 1, 7.5), (daysAgo % 3) * 20.0));
    if (workday) {
      visits.push_back(stay(kWork, at(daysAgo, 9), at(daysAgo, 17.5), (daysAgo % 2) * 30.0));
      if (daysAgo % 2 == 0) visits.push_back(stay(kGym, at(daysAgo, 18), at(daysAgo, 19.25)));
    } else if (weekday == 6) {
      visits.push_back(stay(kGym, at(daysAgo, 10), at(daysAgo, 12.5)));
    }
  }
  visits.push_back(stay(kOldHome, at(24, 18), at(21, 8)));
  return visits;
}

TEST(PersonalizedPlacesServiceTest, UploadedVisitsComeBackAsHomeAndWorkAndAreStored) {
  Service service;
  DataController data("VisitModel");
  auto store = std::make_shared<VisitRecorder>("Visit", data.managedObjectContext());
  for (const auto& visit : tenDays()) store->saveVisit(visit, nullptr);
  ASSERT_EQ(store->getVisits().size(), tenDays().size());

  auto repository = std::make_shared<PersonalizedPlacesRepository>(platform().defaults);
  auto uploader = std::make_shared<PersonalizedPlaceUploader>(
      store, 86400, "personalizedlogs", DefaultOperationDispatcher::eventDispatcher(),
      std::make_shared<HttpRequestHelper>("PersonalizedPlaceUploader"), repository, std::make_shared<NetworkHelper>(),
      EventToJsonConverter::instance(), nullptr, AlarmFactory::instance(), ConfigurationManager::instance());
  std::vector<UploadEventArgs> outcomes;
  uploader->forceUpload([&outcomes](const UploadEventArgs& args) { outcomes.push_back(args); }, false);
  service.sandbox.drain();

  ASSERT_EQ(outcomes.size(), 1u);
  EXPECT_TRUE(outcomes[0].success);
  // The old home was pruned from the store before the upload.
  EXPECT_EQ(store->getVisits().size(), tenDays().size() - 1);

  // What a fresh reader (as the coarsener is) finds in the defaults store.
  PersonalizedPlacesRepository reader(platform().defaults);
  const auto home = reader.getPlaces(PersonalizedPlaceType::home);
  const auto work = reader.getPlaces(PersonalizedPlaceType::work);
  ASSERT_EQ(home.size(), 1u);
  ASSERT_EQ(work.size(), 1u);
  EXPECT_LT(home[0].location().distanceFromLocation(kHome), 50);
  EXPECT_LT(work[0].location().distanceFromLocation(kWork), 50);
  EXPECT_GE(home[0].radius(), 100);
  EXPECT_EQ(home[0].personalizedPlaceType(), PersonalizedPlaceType::home);
  EXPECT_EQ(work[0].personalizedPlaceType(), PersonalizedPlaceType::work);

  std::vector<std::string> outcomesRecorded;
  for (const auto& e : service.events->ofType(EventType::personalizedPlaceIdentified))
    outcomesRecorded.push_back(*e.details.at("placeType").asString() + ":" +
                               *e.details.at("replacementType").asString());
  EXPECT_EQ(outcomesRecorded, (std::vector<std::string>{"Home:FirstTimeInsert", "Work:FirstTimeInsert"}));

  // The request went out signed and with the app context.
  const auto seen = service.dev.requests();
  ASSERT_EQ(seen.size(), 1u);
  EXPECT_EQ(seen[0].method, "POST");
  EXPECT_EQ(seen[0].path, "/personalized_places/identify");
  for (const char* parameter : {"jwt=", "access_id=", "user_id=", "app_id=", "sdkv=463", "p=1"})
    EXPECT_NE(seen[0].query.find(parameter), std::string::npos) << parameter;

  // A second day with the same visits changes nothing.
  uploader->forceUpload([&outcomes](const UploadEventArgs& args) { outcomes.push_back(args); }, false);
  service.sandbox.drain();
  ASSERT_EQ(outcomes.size(), 2u);
  EXPECT_EQ(service.events->ofType(EventType::personalizedPlaceIdentified).back().details.at("replacementType"),
            PlistValue("NoChange"));
}

TEST(PersonalizedPlacesServiceTest, WithoutVisitsTheServiceKnowsNoPlaceAndStoredPlacesGo) {
  Service service;
  auto repository = std::make_shared<PersonalizedPlacesRepository>(platform().defaults);
  repository->updatePersonalizedPlaces(R"({"home": {"latitude": 37.7, "longitude": -122.4, "radius": 100},
                                           "work": {"latitude": 37.8, "longitude": -122.4, "radius": 100}})");
  DataController data("VisitModel");
  auto uploader = std::make_shared<PersonalizedPlaceUploader>(
      std::make_shared<VisitRecorder>("Visit", data.managedObjectContext()), 86400, "personalizedlogs",
      DefaultOperationDispatcher::eventDispatcher(), std::make_shared<HttpRequestHelper>("PersonalizedPlaceUploader"),
      repository, std::make_shared<NetworkHelper>(), EventToJsonConverter::instance(), nullptr,
      AlarmFactory::instance(), ConfigurationManager::instance());
  bool succeeded = false;
  uploader->forceUpload([&succeeded](const UploadEventArgs& args) { succeeded = args.success; }, false);
  service.sandbox.drain();
  EXPECT_TRUE(succeeded);
  // With no known home every coordinate is coarsened, the safe side.
  EXPECT_TRUE(repository->getPlaces(PersonalizedPlaceType::home).empty());
  EXPECT_TRUE(repository->getPlaces(PersonalizedPlaceType::work).empty());
}

TEST(PersonalizedPlacesServiceTest, TheServiceRefusesRequestsWithoutAGoodToken) {
  Service service;
  const auto& d = *service.deployment;
  JWTHelper ours(d.jwtKeyMaterial, d.jwtAccessId, &AppClock::now);
  auto otherMaterial = d.jwtKeyMaterial;
  otherMaterial[5] += 3;
  JWTHelper stranger(otherMaterial, d.jwtAccessId, &AppClock::now);
  const std::string good = *ours.buildJWT(JWTClaims::instance());
  JWTClaims someoneElse = JWTClaims::instance();
  someoneElse.user_id = "SOMEONE-ELSE";
  // Tokens issued by clocks that differ from the service's, which judges
  // them by the machine's real clock.
  const Date realNow = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto issuedAt = [&d](Date when) {
    return *JWTHelper(d.jwtKeyMaterial, d.jwtAccessId, [when] { return when; }).buildJWT(JWTClaims::instance());
  };
  const std::string secret = *JWTHelper::useKey(d.jwtKeyMaterial);
  // A token with the right signature over any payload, as only a holder of the key could make.
  auto signedPayload = [&secret](const std::string& payload) {
    const std::string input =
        JWTHelper::base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + JWTHelper::base64Url(payload);
    HMacSHA256Murro mac(Bytes(secret.begin(), secret.end()));
    const Bytes signature = mac.generateSHA256(Bytes(input.begin(), input.end()));
    return input + "." + JWTHelper::base64Url(std::string(signature.begin(), signature.end()));
  };
  const std::int64_t nowSeconds = static_cast<std::int64_t>(unixSeconds(realNow));
  auto withLife = [&](const std::string& members) {
    std::string identities = JWTClaims::instance().toJson();
    identities.pop_back();
    return signedPayload(identities + members + "}");
  };

  struct Case {
    const char* name;
    std::optional<QueryParameters> parameters;
    int expectedStatus;
  };
  const std::string user = AppIdentity::userId();
  const Case cases[] = {
      {"good", QueryParameters{{"jwt", good}, {"access_id", d.jwtAccessId}, {"user_id", user}}, 200},
      {"no token", QueryParameters{{"access_id", d.jwtAccessId}, {"user_id", user}}, 401},
      {"no parameters", std::nullopt, 401},
      {"other key",
       QueryParameters{
           {"jwt", *stranger.buildJWT(JWTClaims::instance())}, {"access_id", d.jwtAccessId}, {"user_id", user}},
       401},
      {"wrong access id",
       QueryParameters{{"jwt", good}, {"access_id", "00000000-0000-4000-8000-000000000000"}, {"user_id", user}}, 401},
      {"another user's visits",
       QueryParameters{{"jwt", good}, {"access_id", d.jwtAccessId}, {"user_id", "SOMEONE-ELSE"}}, 401},
      {"token for another user",
       QueryParameters{{"jwt", *ours.buildJWT(someoneElse)}, {"access_id", d.jwtAccessId}, {"user_id", user}}, 401},
      {"signature cut",
       QueryParameters{{"jwt", good.substr(0, good.size() - 2)}, {"access_id", d.jwtAccessId}, {"user_id", user}}, 401},
      {"unsigned",
       QueryParameters{{"jwt", good.substr(0, good.rfind('.') + 1)}, {"access_id", d.jwtAccessId}, {"user_id", user}},
       401},
      {"garbage", QueryParameters{{"jwt", "a.b.c.d"}, {"access_id", d.jwtAccessId}, {"user_id", user}}, 401},
      // A token's life, by the service's real clock.
      {"issued now", QueryParameters{{"jwt", issuedAt(realNow)}, {"access_id", d.jwtAccessId}, {"user_id", user}}, 200},
      {"expired a minute ago, within the leeway",
       QueryParameters{
           {"jwt", issuedAt(realNow - std::chrono::minutes(61))}, {"access_id", d.jwtAccessId}, {"user_id", user}},
       200},
      {"expired ten minutes ago",
       QueryParameters{
           {"jwt", issuedAt(realNow - std::chrono::minutes(70))}, {"access_id", d.jwtAccessId}, {"user_id", user}},
       401},
      {"issued yesterday",
       QueryParameters{
           {"jwt", issuedAt(realNow - std::chrono::hours(24))}, {"access_id", d.jwtAccessId}, {"user_id", user}},
       401},
      {"issued two weeks ahead, as by the simulator's clock",
       QueryParameters{
           {"jwt", issuedAt(realNow + std::chrono::hours(24 * 14))}, {"access_id", d.jwtAccessId}, {"user_id", user}},
       200},
      {"without time claims, as tokens used to be",
       QueryParameters{
           {"jwt", signedPayload(JWTClaims::instance().toJson())}, {"access_id", d.jwtAccessId}, {"user_id", user}},
       401},
      {"times as text",
       QueryParameters{{"jwt", withLife(R"(,"iat":")" + std::to_string(nowSeconds) + R"(","exp":")" +
                                        std::to_string(nowSeconds + 3600) + "\"")},
                       {"access_id", d.jwtAccessId},
                       {"user_id", user}},
       401},
      {"claiming to live for a year",
       QueryParameters{{"jwt", withLife(",\"iat\":" + std::to_string(nowSeconds) +
                                        ",\"exp\":" + std::to_string(nowSeconds + 366 * 86400))},
                       {"access_id", d.jwtAccessId},
                       {"user_id", user}},
       401},
      {"expiring before it was issued",
       QueryParameters{{"jwt", withLife(",\"iat\":" + std::to_string(nowSeconds + 600) +
                                        ",\"exp\":" + std::to_string(nowSeconds + 300))},
                       {"access_id", d.jwtAccessId},
                       {"user_id", user}},
       401},
  };
  HttpRequestHelper helper("PersonalizedPlaceUploader");
  for (const auto& c : cases) {
    HttpRequest request;
    request.method = "POST";
    request.url = d.placesServiceUrl + "/personalized_places/identify";
    request.allowPlainHttp = true;
    std::optional<int> status;
    std::string body;
    ResponseCallback callback = [&status, &body](std::optional<std::string> data,
                                                 std::optional<HttpResponseInfo> response, std::optional<std::string>) {
      if (response) status = response->statusCode;
      body = data.value_or("");
    };
    if (c.parameters)
      helper.sendRequest(request, *c.parameters, callback);
    else
      helper.sendRequest(request, callback);
    service.sandbox.drain();
    EXPECT_EQ(status, c.expectedStatus) << c.name << ": " << body;
    if (c.expectedStatus == 200) {
      EXPECT_EQ(nlohmann::json::parse(body), nlohmann::json::parse(R"({"home": {}, "work": {}})"));
    }
  }
}

}  // namespace
}  // namespace murro
