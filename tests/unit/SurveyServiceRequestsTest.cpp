// Requests to the survey service that end before or at the answer: without a
// signing key nothing is sent, and only a 200 creates a test survey.
#include <gtest/gtest.h>

#include <functional>

#include "app/AppClock.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "geofences/SurveyGeofenceDownloader.h"
#include "murropellik/TavloTesting.h"
#include "net/JWTHelper.h"
#include "support/HttpRequestHelperStub.h"
#include "support/ServiceTestSupport.h"
#include "support/TestSandbox.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "surveys/SurveyTestRequester.h"
#include "visits/DataController.h"

namespace murro {
namespace {

using testing::TestSandbox;

// Counts what would go out; answers the form the test-survey request uses.
struct SurveyService final : testing::HttpRequestHelperStub {
  // Incremented by every overload, so any request that reaches the stub shows up here.
  std::size_t sent = 0;
  HttpResponse answer;
  // These three overloads drop their callback, so only the overload below ever answers.
  void sendRequest(HttpRequest, std::optional<QueryParameters>, SimpleCallback) override { ++sent; }
  void sendRequest(HttpRequest, std::optional<QueryParameters>, ResponseCallback) override { ++sent; }
  void sendRequest(HttpRequest, ResponseCallback) override { ++sent; }
  // Answers at once, inside the call, with a false flag and whatever the test put in answer.
  void sendRequestReportingWithheld(HttpRequest, OutcomeCallback callback) override {
    ++sent;
    callback(HttpOutcome{false, answer});
  }
};

// Persists the default configuration with the test-survey settings switched on, before any
// requester in the test is built.
void useTestSurveys() {
  Configuration config = ConfigurationManager::defaultConfiguration();
  config.testSurvey = FeatureTestSurveyConfigSettings{true, 100};
  PropertyListHelper::write(config);
}

// One parameter holds a name for the test and its printout, the request to run, and the text the
// caller should hear.
struct UnsignedCase {
  const char* name;
  // Runs one request with the service and a token helper that cannot sign;
  // answers what its caller heard.
  std::function<std::optional<std::string>(std::shared_ptr<SurveyService>, std::shared_ptr<IJWTHelper>)> run;
  std::string heard;
  // Lets the test output print just the name; the std::function member has no printable form.
  friend void PrintTo(const UnsignedCase& c, std::ostream* os) { *os << c.name; }
};

class UnsignedRequestTest : public ::testing::TestWithParam<UnsignedCase> {};

// Each case must refuse before sending. The service stub counts sends, and none may be counted
// even after the queues are drained.
TEST_P(UnsignedRequestTest, WithoutASigningKeyNothingIsSentAndTheCallerHearsWhy) {
  TestSandbox sandbox;  // no deployment: no key material to sign with
  useTestSurveys();
  auto service = std::make_shared<SurveyService>();
  auto unsigned_ = std::make_shared<JWTHelper>(&AppClock::now);
  // Guards the premise: if this helper could sign, the case would prove nothing.
  ASSERT_FALSE(unsigned_->buildJWT(JWTClaims::current()));
  // run hands back what the callback had set before run returned. Only an answer given during the
  // call counts, because the drain comes after.
  const auto heard = GetParam().run(service, unsigned_);
  // Runs anything left queued, so a send made later would still reach the count below.
  sandbox.drain();
  EXPECT_EQ(heard, GetParam().heard) << "called back at once";
  EXPECT_EQ(service->sent, 0u);
}

INSTANTIATE_TEST_SUITE_P(
    Requests, UnsignedRequestTest,
    ::testing::Values(UnsignedCase{"SurveyAvailability",
                                   [](auto service, auto jwt) {
                                     // Each case builds its own controller, because the downloader
                                     // needs a recorder.
                                     DataController data("VisitModel");
                                     SurveyAvailabilityDownloader downloader(
                                         service, jwt, ConfigurationManager::instance(),
                                         std::make_shared<SurveyRecorder>(data.managedObjectContext()));
                                     std::optional<std::string> heard;
                                     // Either the error's text or a marker if a survey came, so
                                     // the expected value compares as a string.
                                     downloader.fetchSurvey([&](SurveyFetchResult r) {
                                       heard = r.ok() ? "a survey" : describe(r.error());
                                     });
                                     return heard;
                                   },
                                   describe(SurveyAvailabilityAPIError::jwtNotSigned)},
                      UnsignedCase{"GeofenceTriggers",
                                   [](auto service, auto jwt) {
                                     auto downloader = std::make_shared<SurveyGeofenceDownloader>(service, jwt);
                                     std::optional<std::string> heard;
                                     // Same scheme for the geofence download: the error's text, or
                                     // a marker on success, for a fixed pair of coordinates.
                                     downloader->downloadGeofences(40.7128, -74.006, [&](GeofenceDownloadResult r) {
                                       heard = r.ok() ? "triggers" : describe(r.error());
                                     });
                                     return heard;
                                   },
                                   describe(SurveyGeofenceDownloaderError::jwtNotSigned)},
                      UnsignedCase{"TestSurvey",
                                   [](auto service, auto jwt) {
                                     SurveyTestRequester requester(service, jwt);
                                     std::optional<std::string> heard;
                                     // An ok result maps to "created" and an error maps to its
                                     // description.
                                     requester.insertSurvey([&](Result<bool, TavloSurveyError> r) {
                                       heard = r.ok() ? "created" : description(r.error());
                                     });
                                     return heard;
                                   },
                                   description(TavloSurveyError::brokenWebToken)},
                      // The host's forced download builds its own helpers on the deployment's key.
                      UnsignedCase{"HostsForcedDownload",
                                   [](auto, auto) {
                                     std::optional<std::string> heard;
                                     // The error's text, or the marker when the optional error is
                                     // empty.
                                     TavloTesting::triggerSurveyDownload([&](std::optional<TavloSurveyError> e) {
                                       heard = e ? description(*e) : "a survey";
                                     });
                                     return heard;
                                   },
                                   description(TavloSurveyError::brokenWebToken)}),
    [](const auto& info) { return std::string(info.param.name); });

// One answer the stub gives. No status means no HTTP answer at all, the body is optional, and
// heard is what the caller should be told.
struct TestSurveyAnswer {
  const char* name;
  std::optional<int> status;
  std::optional<std::string> body;
  std::string heard;
  friend void PrintTo(const TestSurveyAnswer& a, std::ostream* os) { *os << a.name; }
};

class TestSurveyAnswerTest : public ::testing::TestWithParam<TestSurveyAnswer> {};

TEST_P(TestSurveyAnswerTest, OnlyA200CreatesATestSurvey) {
  TestSandbox sandbox;
  // With the example deployment in place the helper can sign, so every case reaches the stub.
  testing::ScopedExampleDeployment deployment;
  useTestSurveys();
  auto service = std::make_shared<SurveyService>();
  service->answer.status = GetParam().status;
  service->answer.body = GetParam().body;
  // Without a status the stub reports a transport error text instead.
  if (!GetParam().status) service->answer.error = "The network connection was lost.";
  SurveyTestRequester requester(service, std::make_shared<JWTHelper>(&AppClock::now));
  std::optional<std::string> heard;
  requester.insertSurvey(
      [&](Result<bool, TavloSurveyError> r) { heard = r.ok() ? "created" : description(r.error()); });
  // Checked straight after the call with no drain: the stub answers inside the call, so the
  // requester must pass that answer on at once.
  EXPECT_EQ(service->sent, 1u);
  EXPECT_EQ(heard, GetParam().heard);
}

// Success needs exactly 200, and an empty body still succeeds. 201 and 204, even with a body, fail
// like a 500 or no answer, all as a server connectivity issue.
INSTANTIATE_TEST_SUITE_P(Answers, TestSurveyAnswerTest,
                         ::testing::Values(TestSurveyAnswer{"Ok", 200, std::string(R"({"survey_id": "test-1"})"),
                                                            "created"},
                                           TestSurveyAnswer{"OkWithoutABody", 200, std::string(), "created"},
                                           TestSurveyAnswer{"Created", 201, std::string(R"({"survey_id": "test-1"})"),
                                                            description(TavloSurveyError::serverConnectivityIssue)},
                                           TestSurveyAnswer{"NoContent", 204, std::string(),
                                                            description(TavloSurveyError::serverConnectivityIssue)},
                                           TestSurveyAnswer{"ServerError", 500, std::string("oops"),
                                                            description(TavloSurveyError::serverConnectivityIssue)},
                                           TestSurveyAnswer{"NoAnswer", std::nullopt, std::nullopt,
                                                            description(TavloSurveyError::serverConnectivityIssue)}),
                         [](const auto& info) { return std::string(info.param.name); });

}  // namespace
}  // namespace murro
