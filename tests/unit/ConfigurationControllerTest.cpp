// The configuration pull: which URLs the downloader requests and the two ways
// it refuses one.
#include <gtest/gtest.h>

#include "config/ConfigurationDownloader.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "net/UrlComponents.h"
#include "support/AlarmTestSupport.h"
#include "support/HttpRequestHelperStub.h"
#include "support/ServiceTestSupport.h"

namespace murro {
namespace {

using testing::SimAlarmRig;

// Answers every simple request at once with `answer` (none: a failed request).
struct ConfigurationService final : testing::HttpRequestHelperStub {
  using HttpRequestHelperStub::sendRequest;
  std::vector<HttpRequest> sent;
  std::optional<std::string> answer;
  void sendRequest(HttpRequest request, std::optional<QueryParameters>, SimpleCallback callback) override {
    sent.push_back(request);
    callback(answer);
  }
};

struct ConfigurationPullTest : ::testing::Test {
  std::vector<std::string> errorsOf(const std::string& function) {
    std::vector<std::string> out;
    for (const auto& e : Tracer::errorManager().get())
      if (e.method == function) out.push_back(e.message);
    return out;
  }

  SimAlarmRig rig;
  testing::ScopedExampleDeployment deployment;
  std::shared_ptr<ConfigurationService> service = std::make_shared<ConfigurationService>();
};

struct UrlCase {
  std::string url;
  std::optional<std::string> requested;  // the URL requested, or none
  std::string refusal;                   // the error recorded when none is
};

TEST_F(ConfigurationPullTest, OnlyAUrlThatSplitsAndNamesAServiceIsRequested) {
  const std::string unsplittable = "Could not create components from URL";
  const std::string unfetchable = "could not fetch URL of components";
  const std::vector<UrlCase> cases = {
      {"https://config.example.com/ios_configuration", "https://config.example.com/ios_configuration", ""},
      {"http://127.0.0.1:8080/ios_configuration", "http://127.0.0.1:8080/ios_configuration", ""},
      {"HTTPS://user@[::1]:8443/ios_configuration?v=2#top", "HTTPS://user@[::1]:8443/ios_configuration?v=2", ""},
      {"", std::nullopt, unsplittable},
      {"not a url", std::nullopt, unsplittable},
      {"/ios_configuration", std::nullopt, unsplittable},
      {"1https://config.example.com/", std::nullopt, unsplittable},
      {"https://config.example.com:99999/ios_configuration", std::nullopt, unsplittable},
      {"https://config.example.com:80a/ios_configuration", std::nullopt, unsplittable},
      {"https://config.example.com/ios%g1configuration", std::nullopt, unsplittable},
      {"https://[::1/ios_configuration", std::nullopt, unsplittable},
      {"https://config.example.com/ios_configuration\n", std::nullopt, unsplittable},
      {"ftp://config.example.com/ios_configuration", std::nullopt, unfetchable},
      {"file:///etc/passwd", std::nullopt, unfetchable},
      {"mailto:ops@example.com", std::nullopt, unfetchable},
      {"https:///ios_configuration", std::nullopt, unfetchable},
      {"https:config.example.com/ios_configuration", std::nullopt, unfetchable},
  };
  service->answer = "{}";
  for (const auto& c : cases) {
    SCOPED_TRACE(c.url);
    service->sent.clear();
    Tracer::errorManager().clear();
    ConfigurationDownloader downloader(service);
    std::optional<std::optional<std::string>> completed;
    downloader.sendRequest(c.url, "com.example.app", [&](std::optional<std::string> data) { completed = data; });
    if (c.requested) {
      ASSERT_EQ(service->sent.size(), 1u);
      EXPECT_EQ(service->sent[0].url, *c.requested);
      EXPECT_EQ(completed, std::optional<std::optional<std::string>>(std::string("{}")));
      EXPECT_TRUE(errorsOf("sendRequest(url:appId:onCompletion:)").empty());
    } else {
      EXPECT_TRUE(service->sent.empty());
      EXPECT_FALSE(completed) << "a refused URL completes nothing";
      EXPECT_EQ(errorsOf("sendRequest(url:appId:onCompletion:)"), std::vector<std::string>{c.refusal});
    }
  }
}

TEST(UrlComponentsTest, TheComponentsAreWhatTheUrlSays) {
  const auto parts = UrlComponents::parse("https://ops:pw@config.example.com:8443/a/b?x=1&y=%20#frag");
  ASSERT_TRUE(parts);
  EXPECT_EQ(parts->scheme, "https");
  EXPECT_EQ(parts->userInfo, "ops:pw");
  EXPECT_EQ(parts->host, "config.example.com");
  EXPECT_EQ(parts->port, 8443);
  EXPECT_EQ(parts->path, "/a/b");
  EXPECT_EQ(parts->query, "x=1&y=%20");
  EXPECT_EQ(parts->fragment, "frag");

  const auto bare = UrlComponents::parse("http://host");
  ASSERT_TRUE(bare);
  EXPECT_EQ(bare->host, "host");
  EXPECT_FALSE(bare->port);
  EXPECT_EQ(bare->path, "");
  EXPECT_FALSE(bare->query);
  EXPECT_EQ(bare->requestUrl(), "http://host");
  // An empty port is the scheme's own.
  EXPECT_EQ(UrlComponents::parse("http://host:/x")->requestUrl(), "http://host/x");
}

}  // namespace
}  // namespace murro
