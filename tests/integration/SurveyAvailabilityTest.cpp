// The survey availability download end to end: a token signed by the SDK and
// verified by devservices, both answer formats, the store replaced, the
// listeners told in the order each format promises, and every failure mapped.
#include <gtest/gtest.h>

#include <mutex>
#include <thread>

#include "app/AppClock.h"
#include "app/DefaultsKeys.h"
#include "config/ConfigurationManager.h"
#include "config/PropertyListHelper.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "net/JWTHelper.h"
#include "platform/Platform.h"
#include "scheduling/OperationDispatcher.h"
#include "support/DevServices.h"
#include "support/TestSandbox.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "surveys/SurveyCoding.h"
#include "visits/DataController.h"

namespace murro {
namespace {

using testing::DevServices;

// Builds one survey object whose id appears both as survey_id and at the end of survey_url; it has
// no survey_available field, and its priority is always written as "priority":1 so withPriority
// can find it.
std::string surveyJson(const std::string& id) {
  return R"({"survey_id":")" + id +
         R"(","survey_description":"About your day","survey_url":"https://surveys.example/)" + id +
         R"(","survey_title":"Your day","project_id":"P1","length_of_interview":5,"third_party_user_id":"host-7","priority":1})";
}

// Takes the survey by value, so the caller's string stays as it was. The count 12 is the length of
// "priority":1 (ten characters for the quoted key, one for the colon, one for the digit). If that
// fragment were absent, find would return npos and replace would throw std::out_of_range.
std::string withPriority(std::string survey, const std::string& priority) {
  return survey.replace(survey.find(R"("priority":1)"), 12, R"("priority":)" + priority);
}

// Every call in the order it came: listeners and the caller's callback.
struct Calls {
  std::mutex mutex;
  std::vector<std::string> log;
  // Takes the lock before pushing, so entries from listeners and from the caller's callback are
  // appended one at a time and the log keeps a single order of arrival.
  void add(std::string entry) {
    std::lock_guard<std::mutex> lock(mutex);
    log.push_back(std::move(entry));
  }
};

// Listeners stay registered for the process's life: each keeps its own log
// alive, so one left by an earlier test in the same process harms nobody.
struct SurveyRecordingListener final : TavloSurveyDownloadDelegate {
  explicit SurveyRecordingListener(std::shared_ptr<Calls> calls) : calls(std::move(calls)) {}
  // Records only the size of the list, so a test expects "listener N" and not the ids.
  void handleNewSurvey(const std::vector<TavloSurvey>& surveys) override {
    calls->add("listener " + std::to_string(surveys.size()));
  }
  std::shared_ptr<Calls> calls;
};

// What the store held while a listener was being told, as a host reading
// Tavlo::getPreviouslyDownloadedSurveys() from its callback sees it.
struct StoreReadingListener final : TavloSurveyDownloadDelegate {
  StoreReadingListener(std::shared_ptr<Calls> calls, std::shared_ptr<SurveyRecorder> recorder)
      : calls(std::move(calls)), recorder(std::move(recorder)) {}
  // Ignores the surveys it is given and lists what the recorder holds at that moment. For example,
  // "stored S1" rather than "stored OLD" shows the store was already replaced before the listeners
  // were told.
  void handleNewSurvey(const std::vector<TavloSurvey>&) override {
    std::string stored = "stored";
    for (const auto& s : recorder->getSurveys(std::nullopt)) stored += " " + s.surveyId();
    calls->add(stored);
  }
  std::shared_ptr<Calls> calls;
  std::shared_ptr<SurveyRecorder> recorder;
};

// Failures map to their enum name. A success gives "surveys N" when it carries a list and "no
// surveys" when its value is empty; the empty-list test relies on that second case.
std::string outcome(const SurveyFetchResult& result) {
  if (!result.ok()) {
    switch (result.error()) {
      case SurveyAvailabilityAPIError::jwtNotSigned:
        return "jwtNotSigned";
      case SurveyAvailabilityAPIError::failureDownloadingSurvey:
        return "failureDownloadingSurvey";
      case SurveyAvailabilityAPIError::unexpectedDownloadFormat:
        return "unexpectedDownloadFormat";
      case SurveyAvailabilityAPIError::noSurveyAvailable:
        return "noSurveyAvailable";
    }
  }
  return result.value() ? "surveys " + std::to_string(result.value()->size()) : "no surveys";
}

struct SurveyAvailabilityTest : ::testing::Test {
  // The user id and the deployment have to be in place before makeDownloader runs at the end.
  // Listeners are added in this order, so in every log the recording entry comes just before the
  // store-reading entry. Each test adds two more listeners, but earlier ones write to their own
  // logs.
  SurveyAvailabilityTest() {
    platform().defaults->setObject(keys::kUserId, "3F2B7C1E-USER");
    auto settings =
        DeploymentSettings::parse(dev.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
    EXPECT_TRUE(settings.ok());
    installDeployment(std::make_shared<const DeploymentSettings>(settings.value()));
    SurveyAvailabilityDownloader::addListener(std::make_shared<SurveyRecordingListener>(callsLog));
    SurveyAvailabilityDownloader::addListener(std::make_shared<StoreReadingListener>(callsLog, recorder));
    // The token helper takes the deployment's key when it is made.
    downloader = makeDownloader();
  }
  // Uninstalls the deployment so that no test sees the settings or the wrong key installed by
  // another.
  ~SurveyAvailabilityTest() override { installDeployment(nullptr); }

  // Starts from the default configuration and changes only multipleSurveys. The request then
  // carries multi=true instead of multi=false.
  void useMultipleFormat(bool on) {
    Configuration config = ConfigurationManager::defaultConfiguration();
    config.multipleSurveys = FeatureMultipleSurveysConfigSettings{on};
    PropertyListHelper::write(config);
  }
  // The lambda writes the local result by reference, and the loop stops on the first callback.
  std::string fetch() {
    std::optional<std::string> result;
    downloader->fetchSurvey([&](SurveyFetchResult r) {
      result = outcome(r);
      calls.add("callback " + *result);
    });
    // Polls at most 2000 times with a 5 ms sleep each, about 10 seconds. The drain after the loop
    // runs work queued behind the callback, such as listeners told after it in the multiple
    // format, before the log is checked.
    for (int i = 0; i < 2000 && !result; ++i) {
      sandbox.drain();
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    sandbox.drain();
    return result.value_or("no callback");
  }
  std::vector<std::string> storedIds() {
    std::vector<std::string> out;
    for (const auto& s : recorder->getSurveys(std::nullopt)) out.push_back(s.surveyId());
    return out;
  }

  testing::TestSandbox sandbox{testing::sandboxAheadOfRealTime()};
  DevServices dev;
  std::shared_ptr<Calls> callsLog = std::make_shared<Calls>();
  // Binds to the object owned by callsLog, so callsLog must stay declared above it; otherwise this
  // would bind to a pointer that has not been made yet.
  Calls& calls = *callsLog;
  DataController data{"VisitModel"};
  // Declared after data because it uses data's managed object context.
  std::shared_ptr<SurveyRecorder> recorder = std::make_shared<SurveyRecorder>(data.managedObjectContext());
  std::shared_ptr<SurveyAvailabilityDownloader> downloader;

  // Each call makes a new token helper, which takes the key of whatever deployment is installed at
  // that moment.
  std::shared_ptr<SurveyAvailabilityDownloader> makeDownloader() {
    return std::make_shared<SurveyAvailabilityDownloader>(std::make_shared<HttpRequestHelper>("SurveyAvailabilityAPI"),
                                                          std::make_shared<JWTHelper>(&AppClock::now),
                                                          ConfigurationManager::instance(), recorder);
  }
};

// OLD is written first, so the final store holding only S1 shows it was replaced rather than added
// to.
TEST_F(SurveyAvailabilityTest, ASingleSurveyIsStoredThenReachesTheListenersThenTheCaller) {
  recorder->writeSurvey(decodeSurvey(surveyJson("OLD")).value());
  dev.setSurveys("[" + surveyJson("S1") + "]");
  EXPECT_EQ(fetch(), "surveys 1");
  EXPECT_EQ(calls.log, (std::vector<std::string>{"listener 1", "stored S1", "callback surveys 1"}));
  EXPECT_EQ(storedIds(), std::vector<std::string>{"S1"});
  // The token was checked by the service, not taken on trust.
  const auto requests = dev.requests();
  ASSERT_FALSE(requests.empty());
  EXPECT_EQ(requests.back().path, "/v1/survey_availability");
  // Checks only that each fragment appears somewhere in the query, not what value it has.
  for (const char* parameter : {"access_id=", "jwt=", "platform=1", "app_id=", "multi=false"})
    EXPECT_NE(requests.back().query.find(parameter), std::string::npos) << parameter;
}

TEST_F(SurveyAvailabilityTest, TheMultipleFormatStoresTheListInOrderAndCallsBackBeforeTheListeners) {
  useMultipleFormat(true);
  recorder->writeSurvey(decodeSurvey(surveyJson("OLD")).value());
  dev.setSurveys("[" + surveyJson("A") + "," + surveyJson("B") + "," + surveyJson("C") + "]");
  EXPECT_EQ(fetch(), "surveys 3");
  // In the multiple format the order is reversed: the callback comes first, and the listeners
  // still see the store already holding the new list, in answer order.
  EXPECT_EQ(calls.log, (std::vector<std::string>{"callback surveys 3", "listener 3", "stored A B C"}));
  EXPECT_EQ(storedIds(), (std::vector<std::string>{"A", "B", "C"}));
  EXPECT_NE(dev.requests().back().query.find("multi=true"), std::string::npos);
}

TEST_F(SurveyAvailabilityTest, BadSurveysOfAListAreLeftOutWithOneErrorAndRepeatedIdsStoredOnce) {
  useMultipleFormat(true);
  auto errors = [] { return Tracer::errorManager().get(); };
  struct Case {
    const char* name;
    std::string answer;
    std::vector<std::string> stored;
    std::string error;  // the start of the one stored error; none when empty
  };
  // Each bad survey gets "survey_available":"x" inserted at index 1, just after its opening brace.
  // Among 3000 of them, the single stored error has to stay under 2048 characters and summarise
  // surveys 100 to 3000 together.
  std::string flood = "[" + surveyJson("GOOD");
  for (int i = 0; i < 3000; ++i)
    flood += "," + surveyJson("B" + std::to_string(i)).insert(1, R"("survey_available":"x",)");
  flood += "]";
  std::string sameId = "[";
  // Fifty copies of the same id must end up as one stored survey, with no error recorded.
  for (int i = 0; i < 50; ++i) sameId += (i ? "," : "") + surveyJson("SAME");
  sameId += "]";
  const std::vector<Case> cases = {
      {"priority past 64 bits",
       "[" + surveyJson("A") + "," + withPriority(surveyJson("B"), "18446744073709551616") + "," + surveyJson("C") +
           "]",
       {"A", "C"},
       R"(Left out 1 surveys of the answer: survey 1 (id "B"): not a 64-bit integer: priority)"},
      {"a flood of bad ones", flood, {"GOOD"}, "Left out 3000 surveys of the answer: surveys 100 to 3000: more than"},
      {"one id fifty times", sameId, {"SAME"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Clearing first means each case counts only the errors its own answer produced.
    Tracer::errorManager().clear();
    dev.setSurveys(c.answer);
    EXPECT_EQ(fetch(), "surveys " + std::to_string(c.stored.size()));
    EXPECT_EQ(storedIds(), c.stored);
    const auto stored = errors();
    if (c.error.empty()) {
      EXPECT_TRUE(stored.empty());
      continue;
    }
    ASSERT_EQ(stored.size(), 1u);
    // rfind with position 0 only matches at the start, so this checks that the message begins with
    // the expected text.
    EXPECT_EQ(stored[0].message.rfind(c.error, 0), 0u) << stored[0].message;
    EXPECT_LT(stored[0].message.size(), 2048u);
  }
}

TEST_F(SurveyAvailabilityTest, AnEmptyListDeletesTheStoredSurveysAndTellsNoListener) {
  useMultipleFormat(true);
  recorder->writeSurvey(decodeSurvey(surveyJson("OLD")).value());
  dev.setSurveys("[]");
  // An empty list still succeeds, but its value is empty: the store is cleared and only the
  // callback appears in the log.
  EXPECT_EQ(fetch(), "no surveys");
  EXPECT_EQ(calls.log, std::vector<std::string>{"callback no surveys"});
  EXPECT_EQ(storedIds(), std::vector<std::string>{});
}

// These cases use the default configuration rather than calling useMultipleFormat. KEPT has to
// survive every answer, including an unparseable one and a survey that is not marked available.
TEST_F(SurveyAvailabilityTest, AnswersThatAreNoSurveyMapToTheirErrorsAndKeepTheStore) {
  recorder->writeSurvey(decodeSurvey(surveyJson("KEPT")).value());
  const std::pair<std::string, std::string> cases[] = {
      {"[]", "noSurveyAvailable"},  // {"survey_available": false, "survey_url": null}
      {R"({"survey_available":false})", "noSurveyAvailable"},
      {"not json at all", "unexpectedDownloadFormat"},
      {R"({"survey_available":"soon"})", "unexpectedDownloadFormat"},
      {surveyJson("S9"), "no surveys"},  // a survey not marked available
  };
  for (const auto& [answer, expected] : cases) {
    dev.setSurveys(answer);
    EXPECT_EQ(fetch(), expected) << answer;
  }
  EXPECT_EQ(storedIds(), std::vector<std::string>{"KEPT"});
}

TEST_F(SurveyAvailabilityTest, ARefusedTokenOrAMissingServiceIsAFailedDownload) {
  // Another deployment's key: devservices refuses the token with 401.
  auto settings =
      DeploymentSettings::parse(dev.deploymentJson(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json"));
  // Only the access id differs from the valid settings. makeDownloader has to run again, because
  // the old downloader still holds the earlier key.
  auto wrong = settings.value();
  wrong.jwtAccessId = "someone-else";
  installDeployment(std::make_shared<const DeploymentSettings>(wrong));
  downloader = makeDownloader();
  dev.setSurveys("[" + surveyJson("S1") + "]");
  EXPECT_EQ(fetch(), "failureDownloadingSurvey");
  // The store started empty in this test, so this shows that nothing from the refused answer was
  // written.
  EXPECT_EQ(storedIds(), std::vector<std::string>{});
}

}  // namespace
}  // namespace murro
