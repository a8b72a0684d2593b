// Uploads against a real S3 implementation (Ceph's gateway, started once per
// ctest run by the s3_gateway fixture): what the SDK posts must pass its
// policy and signature checks and read back as the recorded events.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "S3BucketListing.h"
#include "S3UploadFixture.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "platform/posix/PosixDispatch.h"
#include "support/RecordingActivityObserver.h"

namespace murro {
namespace {

using namespace murro::testing;

// Reads the endpoint afresh from the gateway directory on every call, so each test and each curl
// call goes to the running gateway; endpointIn throws when that file is empty or missing.
std::string gatewayEndpoint() { return endpointIn(MURRO_S3_GATEWAY_DIR); }

// A final newline adds no empty last element, because the loop stops once at reaches the end:
// "x\ny\n" gives "x" and "y", "a\n\nb" gives "a", "" and "b", and an empty text gives no lines.
std::vector<std::string> splitLines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t at = 0;
  while (at < text.size()) {
    auto nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return lines;
}

class S3GatewayTest : public S3UploadTest {
 protected:
  // Installing the deployment in the constructor means every test body, uploader and SDK listing
  // below already signs for the gateway.
  S3GatewayTest() { useStorageAt(gatewayEndpoint()); }
};

TEST_F(S3GatewayTest, UploadedObjectsGunzipToExactlyTheRecordedLines) {
  // 23 gzip files of 5 lines each, so 115 recorded lines are expected back.
  auto files = writeEventFiles(23);
  auto& directory = files.directory;
  std::vector<std::string> recorded = files.lines;

  auto uploader = uploaderFor(files);
  const auto result = attempt(*uploader, true);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(directory->getCompressedFiles().empty());

  const auto keys = listedKeys(gatewayEndpoint(), prefix);
  ASSERT_EQ(keys.size(), 2u);  // payloads of 3 and 20 files
  std::vector<std::string> stored;
  for (const auto& key : keys) {
    // Each key must sit under this test's own prefix, in the dated directories the SDK derives
    // from the upload time.
    EXPECT_TRUE(std::regex_match(key, std::regex(prefix + "v=2016-04/y=\\d{4}/m=\\d\\d/d=\\d\\d/h=\\d\\d/edz_.*\\.gz")))
        << key;
    // One scratch path serves every key: each GET overwrites the previous object's download.
    const std::string path = scratch.file("object.gz");
    ASSERT_EQ(getObject(gatewayEndpoint(), key, path), 200);
    std::ifstream in(path, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    for (auto& line : splitLines(gunzipAll(body))) stored.push_back(line);
    // Private objects: nobody reads them without the keys.
    EXPECT_EQ(getObject(gatewayEndpoint(), key, scratch.file("anonymous")), 200);
    // The same GET without a signature must be refused, which shows the objects are not publicly
    // readable.
    EXPECT_EQ(getObject(gatewayEndpoint(), key, scratch.file("anonymous"), false), 403);
  }
  // Both sides are sorted because payload grouping and upload order decide where each line lands,
  // while a lost or doubled line still shows as a mismatch.
  std::sort(stored.begin(), stored.end());
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(stored, recorded);

  // Our own listing agrees with curl's.
  auto listed =
      listBucketObjects(*deployment, kGatewayAccessKey, kGatewaySecretKey, prefix, sandbox.sim().clock->now());
  ASSERT_TRUE(listed) << listed.error();
  std::set<std::string> listedKeysOurs;
  for (const auto& o : listed.value()) {
    listedKeysOurs.insert(o.key);
    EXPECT_GT(o.size, 0u);
  }
  EXPECT_EQ(listedKeysOurs, std::set<std::string>(keys.begin(), keys.end()));
}

// A device whose clock is hours behind signs its upload policy with a date
// the gateway finds long expired. The files stay, each attempt records one
// error that names the cause, and once the clock is right the same files go.
TEST_F(S3GatewayTest, AClockHoursBehindIsNamedOncePerAttemptAndTheFilesStay) {
  auto observer = std::make_shared<RecordingActivityObserver>();
  setSdkActivityObserver(observer);
  auto files = writeEventFiles(23);
  auto& directory = files.directory;
  auto uploader = uploaderFor(files);
  // It reads the tracer's stored errors at each call, so comparing with n copies of the message
  // checks that each attempt adds exactly one error and no other.
  auto storedErrors = [] {
    std::vector<std::string> messages;
    for (const auto& error : Tracer::errorManager().get()) messages.push_back(error.message);
    return messages;
  };
  const std::string named =
      "Object storage refused the upload: the upload policy had expired by its clock; is the device clock wrong? "
      "(HTTP 403 AccessDenied: Policy expired)";

  const Date realNow = PosixClock().now();
  sandbox.sim().clock->set(realNow - std::chrono::hours(8));  // past the policy's six hours
  for (std::size_t n = 1; n <= 2; ++n) {
    const auto result = attempt(*uploader);
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    // A refused upload keeps all 23 files for the next attempt.
    EXPECT_EQ(directory->getCompressedFiles().size(), 23u);
    EXPECT_EQ(storedErrors(), std::vector<std::string>(n, named));
  }
  EXPECT_TRUE(listedKeys(gatewayEndpoint(), prefix).empty());
  auto attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 2u);
  for (const auto& a : attempts) {
    ASSERT_EQ(a.payloads.size(), 2u);  // 3 and 20 files, both refused
    for (const auto& p : a.payloads) {
      EXPECT_EQ(p.result, PayloadResult::refused);
      EXPECT_EQ(p.httpStatus, 403);
    }
  }

  // One minute past the real time lies within the policy's window, so the same files can now go
  // out.
  sandbox.sim().clock->set(realNow + std::chrono::minutes(1));
  const auto result = attempt(*uploader);
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
  // The successful attempt adds no error, so the two from the refused attempts remain the only
  // ones.
  EXPECT_EQ(storedErrors().size(), 2u);
  attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 3u);
  std::set<std::string> posted;
  // The third attempt is the one made with the corrected clock.
  for (const auto& p : attempts[2].payloads) {
    EXPECT_EQ(p.result, PayloadResult::accepted);
    EXPECT_EQ(p.httpStatus, 204);
    posted.insert(p.objectKey);
  }
  const auto keys = listedKeys(gatewayEndpoint(), prefix);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), posted);
  EXPECT_EQ(observer->problems(), std::vector<std::string>{});
  // Clears this test's observer so it does not keep recording once the test ends.
  setSdkActivityObserver(nullptr);
}

TEST_F(S3GatewayTest, TamperedSignatureIsRefusedAndStoresNothing) {
  const Date now = sandbox.sim().clock->now();
  // Both requests are built at the same moment with the same keys; only the second is altered.
  auto genuine = builder->build("genuine payload", now);
  auto tampered = builder->build("tampered payload", now);
  ASSERT_TRUE(genuine && tampered);
  const std::string signature = formField(tampered->body, "x-amz-signature");
  std::string forged = signature;
  // Flipping the first character between '0' and '1' always changes it: a '0' becomes '1' and any
  // other character becomes '0'.
  forged[0] = forged[0] == '0' ? '1' : '0';
  tampered->body.replace(tampered->body.find(signature), signature.size(), forged);

  const HttpResponse refused = post(*tampered);
  ASSERT_TRUE(refused.status);
  EXPECT_EQ(*refused.status, 403) << refused.body.value_or("");
  // A 404 on the tampered key shows the gateway stored nothing under it.
  EXPECT_EQ(getObject(gatewayEndpoint(), formField(tampered->body, "key"), scratch.file("t")), 404);

  const HttpResponse accepted = post(*genuine);
  ASSERT_TRUE(accepted.status);
  EXPECT_EQ(*accepted.status, 204) << accepted.body.value_or("");
  ASSERT_EQ(getObject(gatewayEndpoint(), formField(genuine->body, "key"), scratch.file("g")), 200);
  // The stored object must hold exactly the payload bytes that were posted.
  EXPECT_EQ(scratch.read("g"), "genuine payload");
}

TEST_F(S3GatewayTest, WrongSecretIsRefused) {
  // The access key is right but the secret is wrong, so the policy signature cannot match what the
  // gateway computes.
  S3RequestBuilder wrong(helper, configWithKeys(kGatewayAccessKey, "not-the-secret"));
  auto request = wrong.build("payload", sandbox.sim().clock->now());
  ASSERT_TRUE(request);
  const HttpResponse response = post(*request);
  ASSERT_TRUE(response.status);
  EXPECT_EQ(*response.status, 403);
  EXPECT_TRUE(listedKeys(gatewayEndpoint(), prefix).empty());
}

}  // namespace
}  // namespace murro
