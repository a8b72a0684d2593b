// The C interface refuses bad input with a status, never a crash: missing
// pointers, texts that are not UTF-8, too long or never terminated, and calls
// in any order.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "murropellik/Tavlo.h"
#include "murropellik/murropellik.h"
#include "support/TestSandbox.h"

namespace {

TEST(CApiTest, BadInputGetsAStatus) {
  murro::testing::TestSandbox sandbox;
  const std::string tooLong(MURRO_MAX_TEXT + 10, 'a');
  std::vector<char> unterminated(MURRO_MAX_TEXT + 10, 'b');  // no NUL within the limit
  const std::string id129(129, 'x');
  struct Case {
    const char* name;
    murro_status got;
    murro_status want;
  };
  int out = 0;
  const std::vector<Case> cases = {
      {"null id", murro_pass_third_party_user_id(nullptr), MURRO_ERR_NULL_ARGUMENT},
      {"not utf-8", murro_pass_third_party_user_id("\xff\xfe"), MURRO_ERR_INVALID_UTF8},
      {"cut utf-8", murro_pass_third_party_user_id("caf\xc3"), MURRO_ERR_INVALID_UTF8},
      {"too long text", murro_pass_third_party_user_id(tooLong.c_str()), MURRO_ERR_TOO_LONG},
      {"unterminated", murro_pass_third_party_user_id(unterminated.data()), MURRO_ERR_TOO_LONG},
      {"id past 128", murro_pass_third_party_user_id(id129.c_str()), MURRO_ERR_TOO_LONG},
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
  EXPECT_EQ(murro::Tavlo::thirdPartyId(), "h\xc3\xb4te-7") << "only the good id was stored";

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
  std::vector<int> ok(8, 0);
  for (int t = 0; t < 8; ++t)
    threads.emplace_back([&, t] {
      for (int i = 0; i < 50; ++i) {
        char* id = nullptr;
        if (murro_third_party_id(&id) == MURRO_OK) ++ok[static_cast<std::size_t>(t)];
        murro_free_string(id);
        murro_enable_survey_notifications(i % 2);
        murro_pass_third_party_user_id(i % 3 ? "host-a" : "host-b");
      }
    });
  for (auto& th : threads) th.join();
  for (int n : ok) EXPECT_EQ(n, 50);
}

}  // namespace
