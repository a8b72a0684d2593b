// Uploads against a real S3 implementation (Ceph's gateway, started once per
// ctest run by the s3_gateway fixture): what the SDK posts must pass its
// policy and signature checks and read back as the recorded events.
#include <gtest/gtest.h>

#include <fstream>
#include <regex>
#include <set>

#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "events/FilesystemManager.h"
#include "net/HttpRequestHelper.h"
#include "platform/Uuid.h"
#include "platform/posix/PosixDispatch.h"
#include "support/RecordingActivityObserver.h"
#include "support/RecordingEventRecorder.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"
#include "support/UploadTestSupport.h"
#include "upload/MurroEventUploader.h"
#include "S3BucketListing.h"

namespace murro {
namespace {

using namespace murro::testing;

std::string gatewayEndpoint() {
  std::ifstream in(std::string(MURRO_S3_GATEWAY_DIR) + "/endpoint");
  std::string endpoint;
  std::getline(in, endpoint);
  if (endpoint.empty()) throw std::runtime_error("no S3 gateway running (the s3_gateway fixture starts it)");
  return endpoint;
}

std::string bucketUrl() { return gatewayEndpoint() + "/incoming-data-tavlo"; }

// curl's own SigV4, so reading back does not rest on our signing code.
std::string signedCurl(const std::string& args) {
  return "curl -s --aws-sigv4 aws:amz:us-east-1:s3 --user " + kGatewayAccessKey + ":" + kGatewaySecretKey +
         " -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' " + args;
}

std::vector<std::string> listedKeys(const std::string& prefix) {
  // As with paths, curl signs the query as written: encode it canonically.
  std::string encoded;
  for (char c : prefix) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  auto r = runCommand(signedCurl("'" + bucketUrl() + "?list-type=2&prefix=" + encoded + "'"));
  EXPECT_EQ(r.status, 0) << r.output;
  std::vector<std::string> keys;
  const std::regex key("<Key>([^<]*)</Key>");
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), key), end; it != end; ++it) keys.push_back((*it)[1]);
  return keys;
}

// The HTTP status of a GET of the object; the body saved to `path`.
int getObject(const std::string& key, const std::string& path, bool sign = true) {
  // curl signs the path as written and the gateway as canonically encoded,
  // so the "=" of the dated directories goes out encoded already.
  std::string encoded;
  for (char c : key) encoded += c == '=' ? std::string("%3D") : std::string(1, c);
  const std::string args = "-o '" + path + "' -w '%{http_code}' '" + bucketUrl() + "/" + encoded + "'";
  auto r = runCommand(sign ? signedCurl(args) : "curl -s " + args);
  return std::atoi(r.output.c_str());
}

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

class S3GatewayTest : public ::testing::Test {
 protected:
  S3GatewayTest() {
    deployment = localDeploymentWithStorageAt(gatewayEndpoint());
    installDeployment(deployment);
    setSharedEventRecorder(recorder);
  }
  ~S3GatewayTest() override {
    setSharedEventRecorder(nullptr);
    installDeployment(nullptr);
  }

  // A folder of this test's own, so tests sharing the bucket never see each other's objects.
  const std::string folder = "test/" + makeUuidString();
  const std::string prefix = "ios/production/" + folder + "/";
  TestSandbox sandbox;
  std::shared_ptr<const DeploymentSettings> deployment;
  std::shared_ptr<RecordingEventRecorder> recorder = std::make_shared<RecordingEventRecorder>();
  std::shared_ptr<S3Helper> helper = std::make_shared<S3Helper>(folder);
  std::shared_ptr<S3RequestBuilder> builder =
      std::make_shared<S3RequestBuilder>(helper, configWithKeys(kGatewayAccessKey, kGatewaySecretKey));
  ScratchDir scratch;
};

TEST_F(S3GatewayTest, UploadedObjectsGunzipToExactlyTheRecordedLines) {
  auto files = sandbox.sim().files;
  auto directory = std::make_shared<EventDataDirectory>("logs", files, std::make_shared<FilesystemManager>(files));
  directory->createDirectory();
  auto fileManager = std::make_shared<FileManager>(files);
  std::vector<std::string> recorded;
  for (int f = 0; f < 23; ++f) {
    std::string content;
    for (int l = 0; l < 5; ++l) {
      const std::string line = "{\"event_id\":\"" + std::to_string(f) + "-" + std::to_string(l) +
                               "\",\"type\":\"location\",\"pad\":\"" + std::string(40 * l, 'x') + "\"}";
      recorded.push_back(line);
      content += line + "\n";
    }
    writeGzipFile(directory->getLogFilePath("edz_" + makeUuidString() + ".gz"), content);
  }
  const auto made = fileManager->attributesOfFile(directory->getCompressedFiles().front())->creationDate.value();
  sandbox.sim().clock->set(made + std::chrono::minutes(5));

  auto parts = testUploaderParts(
      std::make_shared<S3DataFileSender>(
          std::make_shared<HttpRequestHelper>("SdkEventRecorder", sandbox.sim().platform->http), builder),
      directory, fileManager, recorder);
  auto uploader = std::make_shared<MurroEventUploader>("logs", 14400, std::move(parts));

  std::optional<UploadEventArgs> result;
  uploader->forceUpload([&](const UploadEventArgs& args) { result = args; }, true);
  for (int i = 0; i < 10 && !result; ++i) sandbox.drain();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(directory->getCompressedFiles().empty());

  const auto keys = listedKeys(prefix);
  ASSERT_EQ(keys.size(), 2u);  // payloads of 3 and 20 files
  std::vector<std::string> stored;
  for (const auto& key : keys) {
    EXPECT_TRUE(std::regex_match(key, std::regex(prefix + "v=2016-04/y=\\d{4}/m=\\d\\d/d=\\d\\d/h=\\d\\d/edz_.*\\.gz")))
        << key;
    const std::string path = scratch.file("object.gz");
    ASSERT_EQ(getObject(key, path), 200);
    std::ifstream in(path, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(in)), {});
    for (auto& line : splitLines(gunzipAll(body))) stored.push_back(line);
    // Private objects: nobody reads them without the keys.
    EXPECT_EQ(getObject(key, scratch.file("anonymous")), 200);
    EXPECT_EQ(getObject(key, scratch.file("anonymous"), false), 403);
  }
  std::sort(stored.begin(), stored.end());
  std::sort(recorded.begin(), recorded.end());
  EXPECT_EQ(stored, recorded);

  // Our own listing agrees with curl's.
  auto listed = listBucketObjects(*deployment, kGatewayAccessKey, kGatewaySecretKey, prefix,
                                  sandbox.sim().clock->now());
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
  auto files = sandbox.sim().files;
  auto directory = std::make_shared<EventDataDirectory>("logs", files, std::make_shared<FilesystemManager>(files));
  directory->createDirectory();
  auto fileManager = std::make_shared<FileManager>(files);
  for (int f = 0; f < 23; ++f)
    writeGzipFile(directory->getLogFilePath("edz_" + makeUuidString() + ".gz"), "{\"n\":" + std::to_string(f) + "}\n");
  auto parts = testUploaderParts(
      std::make_shared<S3DataFileSender>(
          std::make_shared<HttpRequestHelper>("SdkEventRecorder", sandbox.sim().platform->http), builder),
      directory, fileManager, recorder);
  auto uploader = std::make_shared<MurroEventUploader>("logs", 14400, std::move(parts));
  auto attempt = [&] {
    std::optional<UploadEventArgs> result;
    uploader->forceUpload([&](const UploadEventArgs& args) { result = args; }, false);
    for (int i = 0; i < 10 && !result; ++i) sandbox.drain();
    return result;
  };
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
    const auto result = attempt();
    ASSERT_TRUE(result);
    EXPECT_FALSE(result->success);
    EXPECT_EQ(directory->getCompressedFiles().size(), 23u);
    EXPECT_EQ(storedErrors(), std::vector<std::string>(n, named));
  }
  EXPECT_TRUE(listedKeys(prefix).empty());
  auto attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 2u);
  for (const auto& a : attempts) {
    ASSERT_EQ(a.payloads.size(), 2u);  // 3 and 20 files, both refused
    for (const auto& p : a.payloads) {
      EXPECT_EQ(p.result, PayloadResult::refused);
      EXPECT_EQ(p.httpStatus, 403);
    }
  }

  sandbox.sim().clock->set(realNow + std::chrono::minutes(1));
  const auto result = attempt();
  ASSERT_TRUE(result);
  EXPECT_TRUE(result->success);
  EXPECT_TRUE(directory->getCompressedFiles().empty());
  EXPECT_EQ(storedErrors().size(), 2u);
  attempts = observer->attempts();
  ASSERT_EQ(attempts.size(), 3u);
  std::set<std::string> posted;
  for (const auto& p : attempts[2].payloads) {
    EXPECT_EQ(p.result, PayloadResult::accepted);
    EXPECT_EQ(p.httpStatus, 204);
    posted.insert(p.objectKey);
  }
  const auto keys = listedKeys(prefix);
  EXPECT_EQ(std::set<std::string>(keys.begin(), keys.end()), posted);
  EXPECT_EQ(observer->problems(), std::vector<std::string>{});
  setSdkActivityObserver(nullptr);
}

HttpResponse post(TestSandbox& sandbox, HttpRequest request) {
  request.allowPlainHttp = true;
  std::optional<HttpResponse> response;
  sandbox.sim().platform->http->send(std::move(request), [&](HttpResponse r) { response = std::move(r); });
  for (int i = 0; i < 10 && !response; ++i) sandbox.drain();
  return response.value_or(HttpResponse{});
}

std::string formField(const std::string& body, const std::string& name) {
  const std::string marker = "name=\"" + name + "\"\r\n\r\n";
  const auto at = body.find(marker) + marker.size();
  return body.substr(at, body.find("\r\n", at) - at);
}

TEST_F(S3GatewayTest, TamperedSignatureIsRefusedAndStoresNothing) {
  const Date now = sandbox.sim().clock->now();
  auto genuine = builder->build("genuine payload", now);
  auto tampered = builder->build("tampered payload", now);
  ASSERT_TRUE(genuine && tampered);
  const std::string signature = formField(tampered->body, "x-amz-signature");
  std::string forged = signature;
  forged[0] = forged[0] == '0' ? '1' : '0';
  tampered->body.replace(tampered->body.find(signature), signature.size(), forged);

  const HttpResponse refused = post(sandbox, *tampered);
  ASSERT_TRUE(refused.status);
  EXPECT_EQ(*refused.status, 403) << refused.body.value_or("");
  EXPECT_EQ(getObject(formField(tampered->body, "key"), scratch.file("t")), 404);

  const HttpResponse accepted = post(sandbox, *genuine);
  ASSERT_TRUE(accepted.status);
  EXPECT_EQ(*accepted.status, 204) << accepted.body.value_or("");
  ASSERT_EQ(getObject(formField(genuine->body, "key"), scratch.file("g")), 200);
  EXPECT_EQ(scratch.read("g"), "genuine payload");
}

TEST_F(S3GatewayTest, WrongSecretIsRefused) {
  S3RequestBuilder wrong(helper, configWithKeys(kGatewayAccessKey, "not-the-secret"));
  auto request = wrong.build("payload", sandbox.sim().clock->now());
  ASSERT_TRUE(request);
  const HttpResponse response = post(sandbox, *request);
  ASSERT_TRUE(response.status);
  EXPECT_EQ(*response.status, 403);
  EXPECT_TRUE(listedKeys(prefix).empty());
}

}  // namespace
}  // namespace murro
