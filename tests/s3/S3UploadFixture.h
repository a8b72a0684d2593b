#pragma once
// What the tests that upload into a real S3 service (Ceph's gateway, reached
// directly or through the fault proxy) share: a sandbox whose SDK signs with
// the gateway's keys, a folder of the test's own in the bucket, and reading
// the bucket back with curl's own SigV4, so that what a test reads does not
// rest on our signing code.
#include <gtest/gtest.h>

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <optional>
#include <regex>
#include <string>
#include <vector>

#include "base/Uuid.h"
#include "diagnostics/DefaultsManager.h"
#include "events/FilesystemManager.h"
#include "net/HttpRequestHelper.h"
#include "support/RecordingEventRecorder.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"
#include "support/UploadTestSupport.h"
#include "upload/MurroEventUploader.h"

namespace murro::testing {

// The endpoint that scripts/s3-gateway or scripts/fault-proxy left in DIR/endpoint.
inline std::string endpointIn(const std::string& dir) {
  std::ifstream in(dir + "/endpoint");
  std::string endpoint;
  std::getline(in, endpoint);
  if (endpoint.empty()) throw std::runtime_error("no endpoint in " + dir + " (is the service running?)");
  return endpoint;
}

inline const std::string kTestBucket = "incoming-data-tavlo";

// A gateway that stopped answering fails the test instead of holding it.
inline const std::string kCurl = "curl -s --max-time 60";

inline std::string signedCurl(const std::string& args) {
  return kCurl + " --aws-sigv4 aws:amz:us-east-1:s3 --user " + kGatewayAccessKey + ":" + kGatewaySecretKey +
         " -H 'x-amz-content-sha256: UNSIGNED-PAYLOAD' " + args;
}

// The keys under `prefix` in the bucket at `endpoint`.
inline std::vector<std::string> listedKeys(const std::string& endpoint, const std::string& prefix) {
  // As with paths, curl signs the query as written: encode it canonically.
  std::string encoded;
  for (char c : prefix) encoded += c == '/' ? std::string("%2F") : std::string(1, c);
  auto r = runCommand(signedCurl("'" + endpoint + "/" + kTestBucket + "?list-type=2&prefix=" + encoded + "'"));
  EXPECT_EQ(r.status, 0) << r.output;
  EXPECT_NE(r.output.find("<ListBucketResult"), std::string::npos) << r.output;
  std::vector<std::string> keys;
  const std::regex key("<Key>([^<]*)</Key>");
  for (std::sregex_iterator it(r.output.begin(), r.output.end(), key), end; it != end; ++it) keys.push_back((*it)[1]);
  return keys;
}

// The URL of an object for curl. curl signs the path as written and the
// gateway as canonically encoded, so the "=" of the dated directories goes
// out encoded already.
inline std::string objectUrl(const std::string& endpoint, const std::string& key) {
  std::string encoded;
  for (char c : key) encoded += c == '=' ? std::string("%3D") : std::string(1, c);
  return endpoint + "/" + kTestBucket + "/" + encoded;
}

// The HTTP status of a GET of the object at `endpoint`; the body saved to `path`.
inline int getObject(const std::string& endpoint, const std::string& key, const std::string& path, bool sign = true) {
  const std::string args = "-o '" + path + "' -w '%{http_code}' '" + objectUrl(endpoint, key) + "'";
  auto r = runCommand(sign ? signedCurl(args) : kCurl + " " + args);
  return std::atoi(r.output.c_str());
}

// A field of a form post's body, such as the object "key".
inline std::string formField(const std::string& body, const std::string& name) {
  const std::string marker = "name=\"" + name + "\"\r\n\r\n";
  const auto at = body.find(marker) + marker.size();
  return body.substr(at, body.find("\r\n", at) - at);
}

class S3UploadTest : public ::testing::Test {
 protected:
  S3UploadTest() { setSharedEventRecorder(recorder); }
  ~S3UploadTest() override {
    setSharedEventRecorder(nullptr);
    installDeployment(nullptr);
  }

  // Points the SDK's object storage at `endpoint`.
  void useStorageAt(const std::string& endpoint) {
    deployment = localDeploymentWithStorageAt(endpoint);
    installDeployment(deployment);
  }

  // Sends a request the way the SDK does and waits for its answer (none when
  // the connection failed).
  HttpResponse post(HttpRequest request) {
    request.allowPlainHttp = true;
    std::optional<HttpResponse> response;
    sandbox.sim().platform->http->send(std::move(request), [&](HttpResponse r) { response = std::move(r); });
    for (int i = 0; i < 10 && !response; ++i) sandbox.drain();
    return response.value_or(HttpResponse{});
  }

  // Event files as the SDK leaves them for upload: `files` gzip files of a
  // few lines each, in a directory an uploader then sends from.
  struct EventFiles {
    std::shared_ptr<EventDataDirectory> directory;
    std::shared_ptr<FileManager> fileManager;
    std::vector<std::string> lines;
  };
  EventFiles writeEventFiles(int files) {
    EventFiles made = emptyEventDirectory();
    for (int f = 0; f < files; ++f) {
      std::string content;
      for (int l = 0; l < 5; ++l) {
        const std::string line = "{\"event_id\":\"" + std::to_string(f) + "-" + std::to_string(l) +
                                 "\",\"type\":\"location\",\"pad\":\"" + std::string(40 * l, 'x') + "\"}";
        made.lines.push_back(line);
        content += line + "\n";
      }
      writeGzipFile(made.directory->getLogFilePath("edz_" + makeUuidString() + ".gz"), content);
    }
    setClockAfter(made);
    return made;
  }

  // The compressed event files at `paths` (what an SDK wrote elsewhere),
  // copied in to wait for upload here.
  EventFiles copyEventFiles(const std::vector<std::string>& paths) {
    EventFiles made = emptyEventDirectory();
    for (const auto& path : paths)
      std::filesystem::copy_file(path, made.directory->getLogFilePath(std::filesystem::path(path).filename()));
    setClockAfter(made);
    return made;
  }

  std::shared_ptr<MurroEventUploader> uploaderFor(const EventFiles& files) {
    auto parts = testUploaderParts(
        std::make_shared<S3DataFileSender>(
            std::make_shared<HttpRequestHelper>("SdkEventRecorder", sandbox.sim().platform->http), builder),
        files.directory, files.fileManager, recorder);
    return std::make_shared<MurroEventUploader>("logs", 14400, std::move(parts));
  }

  // One upload attempt of everything waiting; none when it never finished.
  std::optional<UploadEventArgs> attempt(MurroEventUploader& uploader, bool checkWifi = false) {
    std::optional<UploadEventArgs> result;
    uploader.forceUpload([&](const UploadEventArgs& args) { result = args; }, checkWifi);
    for (int i = 0; i < 10 && !result; ++i) sandbox.drain();
    return result;
  }

  EventFiles emptyEventDirectory() {
    auto fs = sandbox.sim().files;
    EventFiles made{std::make_shared<EventDataDirectory>("logs", fs, std::make_shared<FilesystemManager>(fs)),
                    std::make_shared<FileManager>(fs),
                    {}};
    made.directory->createDirectory();
    return made;
  }

  // The device's clock a little after the files were made, as the uploader
  // judges their age by it.
  void setClockAfter(const EventFiles& made) {
    const auto madeAt =
        made.fileManager->attributesOfFile(made.directory->getCompressedFiles().front())->creationDate.value();
    sandbox.sim().clock->set(madeAt + std::chrono::minutes(5));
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

}  // namespace murro::testing
