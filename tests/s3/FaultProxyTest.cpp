// The fault proxy (scripts/fault-proxy) in front of the shared gateway. What
// it lets through must reach the gateway as sent: SigV4 signs the Host
// header, which names the proxy, so signed reads verify only if the proxy
// leaves the request alone. The POSTs it fails must reach the SDK as failed
// uploads and the bucket not at all, and it must count every answer.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <set>

#include "FaultProxy.h"
#include "S3BucketListing.h"
#include "S3UploadFixture.h"
#include "platform/posix/PosixDispatch.h"
#include "support/RecordingActivityObserver.h"

namespace murro {
namespace {

using namespace murro::testing;

class FaultProxyTest : public S3UploadTest {};

TEST_F(FaultProxyTest, SignedReadsAndAFormPostPassThroughUnchanged) {
  FaultProxy proxy(scratch.file("proxy"), "");
  useStorageAt(proxy.endpoint);

  auto request = builder->build("passed through", sandbox.sim().clock->now());
  ASSERT_TRUE(request);
  ASSERT_NE(request->url.find(proxy.endpoint), std::string::npos) << request->url;
  const HttpResponse posted = post(*request);
  ASSERT_TRUE(posted.status);
  EXPECT_EQ(*posted.status, 204) << posted.body.value_or("");
  const std::string key = formField(request->body, "key");
  ASSERT_EQ(getObject(gatewayEndpoint(), key, scratch.file("direct")), 200);
  EXPECT_EQ(scratch.read("direct"), "passed through");

  // curl's signing and ours, each over the proxy's host and port (the
  // gateway answers listings chunked, GETs with a Content-Length).
  ASSERT_EQ(getObject(proxy.endpoint, key, scratch.file("proxied")), 200);
  EXPECT_EQ(scratch.read("proxied"), "passed through");
  EXPECT_EQ(listedKeys(proxy.endpoint, prefix), std::vector<std::string>{key});
  const Date now = PosixClock().now();
  auto fetched = fetchBucketObject(*deployment, kGatewayAccessKey, kGatewaySecretKey, key, now);
  ASSERT_TRUE(fetched) << fetched.error();
  EXPECT_EQ(fetched.value(), "passed through");
  auto listed = listBucketObjects(*deployment, kGatewayAccessKey, kGatewaySecretKey, prefix, now);
  ASSERT_TRUE(listed) << listed.error();
  EXPECT_EQ(listed.value(), (std::vector<S3ObjectInfo>{{key, 14}}));
  // Two GETs on one connection: the second finds it kept open.
  const std::string url = objectUrl(proxy.endpoint, key);
  auto twice = runCommand(signedCurl("-o /dev/null -o /dev/null -w '%{num_connects} ' '" + url + "' '" + url + "'"));
  EXPECT_EQ(twice.output, "1 0 ");

  const auto counts = proxy.counts();
  EXPECT_EQ(counts.at("POST"), (std::map<std::string, int>{{"204", 1}}));
  EXPECT_EQ(counts.at("GET"), (std::map<std::string, int>{{"200", 6}}));
}

// The SDK's form post sent by curl in each body framing, through each fault:
// the proxy must read every framing to its end, both when it forwards the
// body and when it drops or cuts it, and a client waiting on 100-continue
// must get its 500. The gateway takes no chunked form post (411, before the
// body) and says so through the proxy.
TEST_F(FaultProxyTest, EveryBodyFramingPassesOrFailsAsTheFaultSays) {
  FaultProxy proxy(scratch.file("proxy"), "");
  useStorageAt(proxy.endpoint);
  const std::map<std::string, std::string> framings = {
      {"Content-Length", ""},
      {"chunked", "-H 'Transfer-Encoding: chunked'"},
      {"100-continue", "-H 'Expect: 100-continue'"},
  };
  struct Case {
    std::string faults;
    std::string framing;
    std::string answer;             // the status curl got; empty for none, the upload cut
    bool storedUnanswered = false;  // the store took it though the client heard nothing
  };
  const Case cases[] = {
      {"--post-500 0 --post-cut 0", "Content-Length", "204"},
      {"--post-500 0 --post-cut 0", "chunked", "411"},
      {"--post-500 0 --post-cut 0", "100-continue", "204"},
      {"--post-500 1 --post-cut 0", "Content-Length", "500"},
      {"--post-500 1 --post-cut 0", "chunked", "500"},
      {"--post-500 1 --post-cut 0", "100-continue", "500"},
      {"--post-500 0 --post-cut 1", "Content-Length", ""},
      {"--post-500 0 --post-cut 1", "chunked", ""},
      {"--post-500 0 --post-cut 1", "100-continue", ""},
      {"--post-cut 0 --post-lose 1", "Content-Length", "", true},
      {"--post-cut 0 --post-lose 1", "chunked", ""},  // refused upstream (411), that answer lost too
  };
  std::string faults;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.faults + ", " + c.framing);
    if (c.faults != faults) proxy.set(faults = c.faults);
    const std::string payload = "framed as " + c.framing + " " + std::string(3000, 'x');
    auto request = builder->build(payload, sandbox.sim().clock->now());
    ASSERT_TRUE(request);
    scratch.write("form", request->body);
    std::string contentType;
    for (const auto& [name, value] : request->headers)
      if (name == "Content-Type") contentType = value;
    ASSERT_FALSE(contentType.empty());
    auto r =
        runCommand(kCurl + " -o /dev/null -w '%{http_code}' -H 'Content-Type: " + contentType + "' " +
                   framings.at(c.framing) + " --data-binary @'" + scratch.file("form") + "' '" + request->url + "'");
    if (c.answer.empty()) {
      EXPECT_NE(r.status, 0) << "curl took the cut for an answer";
      // No final answer: at most the 100 Continue the proxy gave before the cut.
      EXPECT_TRUE(r.output == "000" || (c.framing == "100-continue" && r.output == "100")) << r.output;
    } else {
      EXPECT_EQ(r.output, c.answer);
    }
    const std::string key = formField(request->body, "key");
    const int stored = getObject(gatewayEndpoint(), key, scratch.file("stored"));
    if (c.answer == "204" || c.storedUnanswered) {
      EXPECT_EQ(stored, 200);
      EXPECT_EQ(scratch.read("stored"), payload);
    } else {
      EXPECT_EQ(stored, 404);
    }
  }
  EXPECT_EQ(proxy.counts(),
            (std::map<std::string, std::map<std::string, int>>{
                {"POST", {{"204", 2}, {"411", 1}, {"injected-500", 3}, {"cut", 3}, {"answer-lost", 2}}}}));
}

// Each fault in turn, on the same waiting files: the attempt fails as the SDK
// sees the fault, every file stays, nothing reaches the bucket, and the
// proxy counts each POST it failed. Then, with the faults off on the running
// proxy, the same files go.
TEST_F(FaultProxyTest, FailedPostsReachTheSdkAsFailuresAndTheBucketNotAtAll) {
  auto observer = std::make_shared<RecordingActivityObserver>();
  setSdkActivityObserver(observer);
  auto files = writeEventFiles(23);
  auto uploader = uploaderFor(files);
  struct Case {
    std::string options;
    std::string answer;  // what the proxy counts for each of these POSTs
    PayloadResult result;
    int httpStatus;
  };
  const Case cases[] = {
      {"--post-500 1", "injected-500", PayloadResult::refused, 500},
      {"--post-cut 1", "cut", PayloadResult::failed, 0},
  };
  std::size_t attempts = 0;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.options);
    FaultProxy proxy(scratch.file("proxy-" + c.answer), c.options + " --seed 7");
    useStorageAt(proxy.endpoint);
    const auto result = attempt(*uploader);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(files.directory->getCompressedFiles().size(), 23u);
    EXPECT_TRUE(listedKeys(gatewayEndpoint(), prefix).empty());
    const auto all = observer->attempts();
    ASSERT_EQ(all.size(), ++attempts);
    const auto& payloads = all.back().payloads;
    ASSERT_FALSE(payloads.empty());
    for (const auto& p : payloads) {
      EXPECT_EQ(p.result, c.result);
      EXPECT_EQ(p.httpStatus, c.httpStatus);
    }
    const int posts = static_cast<int>(payloads.size());
    EXPECT_EQ(proxy.counts(), (std::map<std::string, std::map<std::string, int>>{{"POST", {{c.answer, posts}}}}));
  }

  FaultProxy proxy(scratch.file("proxy-healed"), "--post-500 1 --post-cut 0");
  useStorageAt(proxy.endpoint);
  proxy.set("--post-500 0");
  const auto result = attempt(*uploader);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(files.directory->getCompressedFiles().empty());
  const auto all = observer->attempts();
  std::set<std::string> posted;
  for (const auto& p : all.back().payloads) posted.insert(p.objectKey);
  const auto keys = listedKeys(gatewayEndpoint(), prefix);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), posted);
  EXPECT_EQ(proxy.counts(),
            (std::map<std::string, std::map<std::string, int>>{{"POST", {{"204", static_cast<int>(posted.size())}}}}));
  EXPECT_EQ(observer->problems(), std::vector<std::string>{});
  setSdkActivityObserver(nullptr);
}

}  // namespace
}  // namespace murro
