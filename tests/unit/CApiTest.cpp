// The C interface refuses bad input with a status, never a crash: missing
// pointers, texts that are not UTF-8, too long or never terminated, and calls
// in any order.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "murropellik/Tavlo.h"
#include "murropellik/murropellik.h"
#include "support/TestSandbox.h"
#include "surveys/SurveyAvailabilityDownloader.h"
#include "surveys/SurveyRecorder.h"

namespace {

// Every call in the table runs while the vector is built, in its listed order, and only the
// statuses are compared afterwards; the stored id is checked last.
TEST(CApiTest, BadInputGetsAStatus) {
  murro::testing::TestSandbox sandbox;
  const std::string tooLong(MURRO_MAX_TEXT + 10, 'a');
  // MURRO_MAX_TEXT + 10 bytes with no NUL anywhere; the call returns MURRO_ERR_TOO_LONG and does
  // not look for a terminator past the buffer.
  std::vector<char> unterminated(MURRO_MAX_TEXT + 10, 'b');  // no NUL within the limit
  const std::string id129(129, 'x');
  // One base character plus 256 two-byte marks, 513 bytes: a single user-perceived character, yet
  // refused because its bytes pass 512.
  std::string marks = "a";  // one character carrying 256 combining marks: 513 bytes
  for (int i = 0; i < 256; ++i) marks += "\xCC\x81";
  struct Case {
    const char* name;
    murro_status got;
    murro_status want;
  };
  // Receives the opted-out flag in the last case.
  int out = 0;
  // The good id is passed after all the refused ones, and "stop before start" runs when no start
  // has succeeded, because the only murro_start call here is refused.
  const std::vector<Case> cases = {
      {"null id", murro_pass_third_party_user_id(nullptr), MURRO_ERR_NULL_ARGUMENT},
      {"not utf-8", murro_pass_third_party_user_id("\xff\xfe"), MURRO_ERR_INVALID_UTF8},
      {"cut utf-8", murro_pass_third_party_user_id("caf\xc3"), MURRO_ERR_INVALID_UTF8},
      {"too long text", murro_pass_third_party_user_id(tooLong.c_str()), MURRO_ERR_TOO_LONG},
      {"unterminated", murro_pass_third_party_user_id(unterminated.data()), MURRO_ERR_TOO_LONG},
      {"id past 128", murro_pass_third_party_user_id(id129.c_str()), MURRO_ERR_TOO_LONG},
      {"id past 512 bytes in one character", murro_pass_third_party_user_id(marks.c_str()), MURRO_ERR_TOO_LONG},
      {"id with a control character", murro_pass_third_party_user_id("host\x1b[2J"), MURRO_ERR_INVALID_CHARACTER},
      {"id with a right-to-left override",
       murro_pass_third_party_user_id("host\xE2\x80\xAE"
                                      "7"),
       MURRO_ERR_INVALID_CHARACTER},
      {"good id", murro_pass_third_party_user_id("h\xc3\xb4te-7"), MURRO_OK},
      {"null start code", murro_start(nullptr, 0, nullptr), MURRO_ERR_NULL_ARGUMENT},
      {"null out flag", murro_is_user_opted_out(nullptr), MURRO_ERR_NULL_ARGUMENT},
      {"null string out", murro_user_id(nullptr), MURRO_ERR_NULL_ARGUMENT},
      {"null sandbox", murro_use_sandbox(nullptr), MURRO_ERR_NULL_ARGUMENT},
      {"empty sandbox", murro_use_sandbox(""), MURRO_ERR_REFUSED},
      {"null deployment", murro_use_deployment(nullptr, nullptr), MURRO_ERR_NULL_ARGUMENT},
      {"missing deployment", murro_use_deployment("/nonexistent/deployment.json", nullptr), MURRO_ERR_REFUSED},
      {"stop before start", murro_stop(), MURRO_OK},
      {"opted-out flag", murro_is_user_opted_out(&out), MURRO_OK},
  };
  for (const auto& c : cases) EXPECT_EQ(c.got, c.want) << c.name;
  // Only the accepted id was stored; the refused calls, before and after it, changed nothing.
  EXPECT_EQ(murro::Tavlo::thirdPartyId(), "h\xc3\xb4te-7") << "only the good id was stored";

  // On refusal the reason comes back as an allocated text, given back through murro_free_string;
  // freeing a null pointer is accepted.
  char* why = nullptr;
  EXPECT_EQ(murro_use_deployment("/nonexistent/deployment.json", &why), MURRO_ERR_REFUSED);
  ASSERT_NE(why, nullptr);
  EXPECT_GT(std::string(why).size(), 0u);
  murro_free_string(why);
  murro_free_string(nullptr);
}

TEST(CApiTest, TheSameCallsFromManyThreadsAgree) {
  murro::testing::TestSandbox sandbox;
  std::vector<std::thread> threads;
  // One counter per thread, each written only by its own thread, so counting needs no lock.
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        char* id = nullptr;
        if (murro_third_party_id(&id) == MURRO_OK) ++ok[static_cast<std::size_t>(t)];
        // Freed on every pass; id starts null, so a failed call leaves nothing but null to free.
        murro_free_string(id);
        murro_enable_survey_notifications(i % 2);
        // Two ids alternate across threads while others read, so any read may see either; every
        // read must still return MURRO_OK.
        murro_pass_third_party_user_id(i % 3 ? "host-a" : "host-b");
      }
    });
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 50);
}

TEST(CApiTest, DemographicDataIsStoredAsTheFacadeStoresIt) {
  murro::testing::TestSandbox sandbox;
  // The two texts are UTF-8 and the rest are numbers; the stored record must equal DemographicData
  // built from the same six values.
  murro_demographic_data data{"female", 41, "married", 85000, "h\xc3\xb4te", 1985};
  ASSERT_EQ(murro_pass_demographic_data(&data), MURRO_OK);
  const auto stored = murro::DemographicData::loadFromUserDefaults();
  ASSERT_TRUE(stored.has_value());
  EXPECT_EQ(stored->dictionaryValue(),
            murro::DemographicData("female", 41, "married", 85000, "h\xc3\xb4te", 1985).dictionaryValue());

  // A refused record leaves the stored one as it was.
  murro_demographic_data broken = data;
  // Each refused copy differs from the accepted record in one field only.
  broken.marital_status = nullptr;
  EXPECT_EQ(murro_pass_demographic_data(&broken), MURRO_ERR_NULL_ARGUMENT);
  broken = data;
  // An ill-formed two-byte sequence is refused as invalid UTF-8, even though it has no NUL byte.
  broken.ethnicity = "\xc0\x80";
  EXPECT_EQ(murro_pass_demographic_data(&broken), MURRO_ERR_INVALID_UTF8);
  EXPECT_EQ(murro_pass_demographic_data(nullptr), MURRO_ERR_NULL_ARGUMENT);
  // The ethnicity of the first, accepted record is still stored after all three refusals.
  EXPECT_EQ(murro::DemographicData::loadFromUserDefaults()->ethnicity(), "h\xc3\xb4te");
}

murro::TavloSurvey survey(const std::string& id, std::optional<std::string> viewed,
                          std::optional<std::int64_t> priority = 1) {
  // Every field is fixed except the id, which also ends the URL, the viewed time and the priority;
  // the priority defaults to 1.
  return murro::TavloSurvey(id, true, "About your trip", "https://surveys.example/" + id, "Trip", "P-1", 5, "host-7",
                            1800000000000, priority, 1900000000000, std::move(viewed));
}

TEST(CApiTest, StoredSurveysAreHandedOutAsOwnedCopies) {
  murro::testing::TestSandbox sandbox;
  // Output slots start as a non-null pointer and a count of 9, so the test shows an empty store
  // sets them to null and 0.
  murro_survey* surveys = reinterpret_cast<murro_survey*>(1);
  std::size_t count = 9;
  ASSERT_EQ(murro_previously_downloaded_surveys(&surveys, &count), MURRO_OK);
  EXPECT_EQ(surveys, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(murro_previously_downloaded_surveys(nullptr, &count), MURRO_ERR_NULL_ARGUMENT);
  EXPECT_EQ(murro_previously_downloaded_surveys(&surveys, nullptr), MURRO_ERR_NULL_ARGUMENT);

  auto recorder = murro::SurveyRecorder::instance();
  // S1 has priority 3 and was never viewed; S2 has the default priority and a viewed time.
  recorder->writeSurvey(survey("S1", std::nullopt, 3));
  recorder->writeSurvey(survey("S2", "2026-12-01T10:00:00Z"));
  ASSERT_EQ(murro_previously_downloaded_surveys(&surveys, &count), MURRO_OK);
  ASSERT_EQ(count, 2u);
  std::map<std::string, const murro_survey*> byId;
  // Looked up by id, so the order in which surveys are handed out is left open.
  for (std::size_t i = 0; i < count; ++i) byId[surveys[i].survey_id] = &surveys[i];
  ASSERT_EQ(byId.size(), 2u);
  const murro_survey& s1 = *byId.at("S1");
  EXPECT_EQ(s1.survey_available, 1);
  EXPECT_STREQ(s1.survey_url, "https://surveys.example/S1");
  EXPECT_EQ(s1.length_of_interview, 5);
  EXPECT_STREQ(s1.third_party_user_id, "host-7");
  // Each optional number comes with a has_ flag of 1 when it is present.
  EXPECT_EQ(s1.has_invite_expiration_utc_ms, 1);
  EXPECT_EQ(s1.invite_expiration_utc_ms, 1800000000000);
  EXPECT_EQ(s1.has_priority, 1);
  EXPECT_EQ(s1.priority, 3);
  // A missing viewed time is handed out as a null pointer rather than an empty text.
  EXPECT_EQ(s1.viewed_timestamp_utc, nullptr);
  EXPECT_STREQ(byId.at("S2")->viewed_timestamp_utc, "2026-12-01T10:00:00Z");
  // Frees the array and every string copied into it; a null array with a nonzero count is
  // accepted.
  murro_free_surveys(surveys, count);  // ASan checks that every copy goes
  murro_free_surveys(nullptr, 3);
}

// The ids of the surveys the C interface hands out in `state`, freed again.
std::vector<std::string> idsInState(int state) {
  // Compared as ordered vectors by the callers, so this also checks the surveys are handed out in
  // S1, S2, S3 order.
  murro_survey* surveys = nullptr;
  std::size_t count = 0;
  EXPECT_EQ(murro_surveys_in_state(state, &surveys, &count), MURRO_OK);
  std::vector<std::string> ids;
  for (std::size_t i = 0; i < count; ++i) ids.push_back(surveys[i].survey_id);
  murro_free_surveys(surveys, count);
  return ids;
}

TEST(CApiTest, AHostMarksSurveysOldAndReadsThemByState) {
  murro::testing::TestSandbox sandbox;
  auto recorder = murro::SurveyRecorder::instance();
  for (const char* id : {"S1", "S2", "S3"}) recorder->writeSurvey(survey(id, std::nullopt));
  EXPECT_EQ(idsInState(MURRO_SURVEY_NEW), (std::vector<std::string>{"S1", "S2", "S3"}));
  EXPECT_EQ(idsInState(MURRO_SURVEY_OLD), std::vector<std::string>{});

  ASSERT_EQ(murro_mark_survey_as_old("S2"), MURRO_OK);
  // Marking an id that is not stored returns MURRO_OK and changes no state.
  EXPECT_EQ(murro_mark_survey_as_old("not-stored"), MURRO_OK);
  EXPECT_EQ(idsInState(MURRO_SURVEY_NEW), (std::vector<std::string>{"S1", "S3"}));
  EXPECT_EQ(idsInState(MURRO_SURVEY_OLD), std::vector<std::string>{"S2"});
  ASSERT_EQ(murro_mark_all_surveys_as_old(), MURRO_OK);
  EXPECT_EQ(idsInState(MURRO_SURVEY_NEW), std::vector<std::string>{});
  EXPECT_EQ(idsInState(MURRO_SURVEY_OLD), (std::vector<std::string>{"S1", "S2", "S3"}));

  // What a binding may pass by mistake gets a status and hands nothing out.
  murro_survey* surveys = reinterpret_cast<murro_survey*>(1);
  std::size_t count = 9;
  // 2 and -1 are neither state; as with an empty store, the output pointer and count are cleared
  // to null and 0.
  EXPECT_EQ(murro_surveys_in_state(2, &surveys, &count), MURRO_ERR_REFUSED);
  EXPECT_EQ(surveys, nullptr);
  EXPECT_EQ(count, 0u);
  EXPECT_EQ(murro_surveys_in_state(-1, &surveys, &count), MURRO_ERR_REFUSED);
  EXPECT_EQ(murro_surveys_in_state(MURRO_SURVEY_NEW, nullptr, &count), MURRO_ERR_NULL_ARGUMENT);
  EXPECT_EQ(murro_mark_survey_as_old(nullptr), MURRO_ERR_NULL_ARGUMENT);
  EXPECT_EQ(murro_mark_survey_as_old("S\xff"), MURRO_ERR_INVALID_UTF8);
}

TEST(CApiTest, ASurveyListenerHearsEachDownloadWithItsUserData) {
  struct Heard {
    std::vector<std::string> ids;
    std::vector<std::string> urls;
    std::vector<int> priorities;
  } heard;
  // A captureless lambda converts to the C function pointer; the test's own data reaches it only
  // through userData.
  ASSERT_EQ(murro_add_new_survey_listener(
                [](void* userData, const murro_survey* surveys, size_t count) {
                  auto* h = static_cast<Heard*>(userData);
                  for (std::size_t i = 0; i < count; ++i) {
                    h->ids.push_back(surveys[i].survey_id);
                    h->urls.push_back(surveys[i].survey_url);
                    // Stores has_priority, not priority, so S8, built with no priority, records 0.
                    h->priorities.push_back(surveys[i].has_priority);
                  }
                },
                &heard),
            MURRO_OK);
  EXPECT_EQ(murro_add_new_survey_listener(nullptr, &heard), MURRO_ERR_NULL_ARGUMENT);
  // As the survey downloader hands a new download to every listener.
  for (const auto& listener : murro::SurveyAvailabilityDownloader::listeners())
    listener->handleNewSurvey({survey("S7", std::nullopt), survey("S8", std::nullopt, std::nullopt)});
  EXPECT_EQ(heard.ids, (std::vector<std::string>{"S7", "S8"}));
  EXPECT_EQ(heard.priorities, (std::vector<int>{1, 0}));
  EXPECT_EQ(heard.urls[1], "https://surveys.example/S8");
}

TEST(CApiTest, PassedOnNotificationsAreCheckedAndTheHostsStayTheHosts) {
  murro::testing::TestSandbox sandbox;
  const char* keys[] = {"origin"};
  const char* values[] = {"host"};
  const char* badValues[] = {"\xff"};
  // One key and value pair; each variant below breaks a single field of this notification.
  const murro_notification host{"n-1", "host_category", "Hello", "Body", keys, values, 1};
  murro_notification noKeys = host;
  noKeys.user_info_keys = nullptr;
  murro_notification badValue = host;
  badValue.user_info_values = badValues;
  murro_notification tooMany = host;
  // Only the count grows; it is already past MURRO_MAX_USER_INFO, so it is refused as too long.
  tooMany.user_info_count = MURRO_MAX_USER_INFO + 1;
  murro_notification noTitle = host;
  noTitle.title = nullptr;
  struct Case {
    const char* name;
    const murro_notification* notification;
    const char* action;
    bool handledOut;
    murro_status want;
    // The two calls expect the same status in every case except the ill-formed action text, which
    // only the receive call takes.
    murro_status presentWant;  // presenting takes no action text
  } cases[] = {
      {"host's notification", &host, "default", true, MURRO_OK, MURRO_OK},
      {"no action means default", &host, nullptr, true, MURRO_OK, MURRO_OK},
      {"no notification", nullptr, nullptr, true, MURRO_ERR_NULL_ARGUMENT, MURRO_ERR_NULL_ARGUMENT},
      {"no handled flag", &host, nullptr, false, MURRO_ERR_NULL_ARGUMENT, MURRO_ERR_NULL_ARGUMENT},
      {"keys missing", &noKeys, nullptr, true, MURRO_ERR_NULL_ARGUMENT, MURRO_ERR_NULL_ARGUMENT},
      {"value not utf-8", &badValue, nullptr, true, MURRO_ERR_INVALID_UTF8, MURRO_ERR_INVALID_UTF8},
      {"too many pairs", &tooMany, nullptr, true, MURRO_ERR_TOO_LONG, MURRO_ERR_TOO_LONG},
      {"no title", &noTitle, nullptr, true, MURRO_ERR_NULL_ARGUMENT, MURRO_ERR_NULL_ARGUMENT},
      {"action not utf-8", &host, "\xfe", true, MURRO_ERR_INVALID_UTF8, MURRO_OK},
  };
  for (const auto& c : cases) {
    // Starts at -1 so a write of 0 is visible; completed counts completion calls, and stays 0 both
    // for refusals and for the host's own notification.
    int handled = -1;
    int completed = 0;
    EXPECT_EQ(murro_notification_did_receive(
                  c.notification, c.action, [](void* d) { ++*static_cast<int*>(d); }, &completed,
                  c.handledOut ? &handled : nullptr),
              c.want)
        << c.name;
    int presented = -1;
    EXPECT_EQ(murro_notification_will_present(
                  c.notification, [](void*, int) {}, nullptr, c.handledOut ? &presented : nullptr),
              c.presentWant)
        << c.name;
    if (c.want == MURRO_OK) {
      // An accepted host notification is reported as not handled, and its completion is left to
      // the host.
      EXPECT_EQ(handled, 0) << c.name << ": the host completes its own";
    }
    if (c.presentWant == MURRO_OK) {
      EXPECT_EQ(presented, 0) << c.name;
    }
    EXPECT_EQ(completed, 0) << c.name;
  }
}

}  // namespace
