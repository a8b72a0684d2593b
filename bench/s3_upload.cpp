// One 20-file payload posted to the local S3 gateway through the SDK's
// sender (HttpRequestHelper over the platform's libcurl transport), next to
// curl's command-line tool posting the same form fields and bytes (-F).
//
// The pass from a finished 1 MiB event file to an object in the bucket:
// the SDK compresses it durably into an edz_ file (Zipper: temp file, fsync,
// rename), reads it back as the uploader does and posts it; the floor is
// `gzip -6` on the same file followed by `curl -F` of the result. (Reading
// the fixes back, geocoding and appending the annotation are timed on their
// own in rollover_bench.)
// Starts its own gateway with scripts/s3-gateway and stops it at the end.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <zlib.h>

#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <mutex>
#include <stdexcept>

#include "BenchScratch.h"
#include "ChildProcess.h"
#include "app/AppClock.h"
#include "config/Configuration.h"
#include "config/ConfigurationChangeListener.h"
#include "events/Zipper.h"
#include "murropellik/Tavlo.h"
#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "platform/PlistCodec.h"
#include "upload/S3DataFileSender.h"

namespace {

const std::string kAccessKey = "MURROLOCALACCESSKEY1";
const std::string kSecretKey = "murro-local-secret-key-for-the-gateway";

class KeysOnly final : public murro::IConfigurationManager {
 public:
  murro::Configuration getConfiguration() override {
    murro::Configuration c;
    c.aKey = "AKWRP" + murro::base64Encode(kAccessKey);
    c.sKey = "SKWR" + murro::base64Encode(kSecretKey);
    return c;
  }
  void addToConfigurationChangeCallBack(std::shared_ptr<murro::ConfigurationChangeListener>) override {}
  void removeFromConfigurationChangeCallBack(const std::shared_ptr<murro::ConfigurationChangeListener>&) override {}
};

// Twenty compressed event files of about 200 KiB of lines each, concatenated.
std::string twentyFilePayload() {
  std::string payload;
  for (int f = 0; f < 20; ++f) {
    std::string lines;
    for (int i = 0; lines.size() < 200 * 1024; ++i)
      lines += "{\"event_id\":\"" + std::to_string(f) + "-" + std::to_string(i) +
               "\",\"type\":\"location\",\"lat\":40.7" + std::to_string(i % 97) + ",\"lng\":-73.9" +
               std::to_string(i % 89) + ",\"horizontal_accuracy\":" + std::to_string(5 + i % 40) + "}\n";
    uLongf size = compressBound(lines.size()) + 32;
    std::string gz(size, '\0');
    z_stream zs{};
    deflateInit2(&zs, 6, Z_DEFLATED, 16 + MAX_WBITS, 8, Z_DEFAULT_STRATEGY);
    zs.next_in = reinterpret_cast<Bytef*>(lines.data());
    zs.avail_in = static_cast<uInt>(lines.size());
    zs.next_out = reinterpret_cast<Bytef*>(gz.data());
    zs.avail_out = static_cast<uInt>(gz.size());
    deflate(&zs, Z_FINISH);
    gz.resize(zs.total_out);
    deflateEnd(&zs);
    payload += gz;
  }
  return payload;
}

std::string run(const std::string& command) {
  auto [status, out] = murro::tools::captureShellOutput(command);
  if (status != 0) throw std::runtime_error(command + " failed: " + out);
  return out;
}

struct Fixture {
  Fixture() {
    dir = murro::bench::makeScratchDir("s3");
    const std::string sandbox = dir + "/sandbox";
    run("mkdir -p '" + sandbox + "'");
    murro::PlistDict info{{"CFBundleIdentifier", "com.example.bench"}, {"CFBundleShortVersionString", "1.0"}};
    (void)murro::writeFileAtomically(*murro::posixFileSystem(), sandbox + "/Info.plist",
                                     murro::plist::encodeBinary(murro::PlistValue(info)));
    murro::Tavlo::useSandbox(sandbox);
    const std::string out =
        run(std::string(MURRO_SOURCE_DIR) + "/scripts/s3-gateway start --dir '" + dir + "/gateway' 2>&1");
    endpoint = out.substr(out.rfind("http://"));
    while (!endpoint.empty() && (endpoint.back() == '\n' || endpoint.back() == '\r')) endpoint.pop_back();
    murro::DeploymentSettings deployment;
    deployment.allowPlainHttp = true;
    deployment.objectStorage = {endpoint, "incoming-data-tavlo", "us-east-1", murro::S3AddressingStyle::path,
                                "private"};
    murro::installDeployment(std::make_shared<const murro::DeploymentSettings>(deployment));
    builder = std::make_shared<murro::S3RequestBuilder>(std::make_shared<murro::S3Helper>("bench/events_raw"),
                                                        std::make_shared<KeysOnly>());
    sender = std::make_shared<murro::S3DataFileSender>(std::make_shared<murro::HttpRequestHelper>("bench"), builder);
    payload = twentyFilePayload();
    std::string lines;
    for (int i = 0; lines.size() < (1u << 20); ++i)
      lines += "{\"event_time\":" + std::to_string(1800000000 + i) + ".0,\"event_type\":503,\"event_id\":\"S_" +
               std::to_string(i) + "\",\"details\":{\"latitude\":\"41.9" + std::to_string(i % 997) +
               "\",\"longitude\":\"-87.7" + std::to_string(i % 991) + "\",\"hacc\":" + std::to_string(5 + i % 40) +
               ",\"obfuscated\":\"false\"}}\n";
    eventFile = dir + "/vedf_bench.log";
    std::ofstream(eventFile, std::ios::binary) << lines;
    std::ofstream(dir + "/payload.gz", std::ios::binary) << payload;
  }
  ~Fixture() {
    // Nothing to do about a failure this late but leave the directory for a look.
    if (std::system((std::string(MURRO_SOURCE_DIR) + "/scripts/s3-gateway stop --dir '" + dir + "/gateway'").c_str()) ==
        0)
      std::filesystem::remove_all(dir);
  }
  std::string dir, endpoint, payload;
  std::string eventFile;  // 1 MiB of location lines, as the recorder leaves a finished file
  std::shared_ptr<murro::S3RequestBuilder> builder;
  std::shared_ptr<murro::S3DataFileSender> sender;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

void BM_SdkPostTwentyFilePayload(benchmark::State& state) {
  auto& f = fixture();
  int failures = 0;
  for (auto _ : state) {
    std::mutex mutex;
    std::condition_variable cv;
    bool done = false;
    auto finish = [&](bool ok) {
      std::lock_guard lock(mutex);
      if (!ok) ++failures;
      done = true;
      cv.notify_one();
    };
    f.sender->sendPayload(f.payload, [&](murro::PayloadReport report) { finish(report.accepted()); });
    std::unique_lock lock(mutex);
    cv.wait(lock, [&] { return done; });
  }
  state.counters["failures"] = failures;
  state.counters["payload_bytes"] = static_cast<double>(f.payload.size());
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_SdkPostTwentyFilePayload)->Unit(benchmark::kMillisecond)->UseRealTime();

// curl -F with the same fields our builder signs (one fresh key and
// signature per post, as the SDK makes), the payload from a file.
void BM_CurlFormPostSamePayload(benchmark::State& state) {
  auto& f = fixture();
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    auto request = f.builder->build(f.payload, murro::AppClock::now());
    std::string command = "curl -s -o /dev/null -w '%{http_code}'";
    for (const char* name : {"x-amz-algorithm", "x-amz-credential", "x-amz-date", "x-amz-expires", "x-amz-signature",
                             "acl", "key", "policy"}) {
      const std::string marker = std::string("name=\"") + name + "\"\r\n\r\n";
      const auto at = request->body.find(marker) + marker.size();
      command += std::string(" --form-string '") + name + "=" +
                 request->body.substr(at, request->body.find("\r\n", at) - at) + "'";
    }
    command += " -F 'file=@" + f.dir + "/payload.gz;type=application/octet-stream' '" + request->url + "'";
    state.ResumeTiming();
    if (run(command) != "204") ++failures;
  }
  state.counters["failures"] = failures;
  state.SetBytesProcessed(static_cast<std::int64_t>(state.iterations() * f.payload.size()));
}
BENCHMARK(BM_CurlFormPostSamePayload)->Unit(benchmark::kMillisecond)->UseRealTime();

// Posts one body through the SDK's sender and waits for the answer.
bool sdkPost(Fixture& f, const std::string& body) {
  std::mutex mutex;
  std::condition_variable cv;
  bool done = false, ok = false;
  f.sender->sendPayload(body, [&](murro::PayloadReport report) {
    std::lock_guard lock(mutex);
    ok = report.accepted();
    done = true;
    cv.notify_one();
  });
  std::unique_lock lock(mutex);
  cv.wait(lock, [&] { return done; });
  return ok;
}

void BM_SdkWholePassOneMiB(benchmark::State& state) {
  auto& f = fixture();
  std::ifstream in(f.eventFile, std::ios::binary);
  const murro::Bytes data((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  murro::Zipper zipper;
  const std::string zipped = f.dir + "/edz_bench.gz";
  int failures = 0;
  std::size_t bytes = 0;
  for (auto _ : state) {
    std::filesystem::remove(zipped);
    if (!zipper.compress(data, "bench", zipped)) {
      state.SkipWithError("compression failed");
      break;
    }
    std::ifstream gz(zipped, std::ios::binary);
    const std::string body((std::istreambuf_iterator<char>(gz)), std::istreambuf_iterator<char>());
    bytes = body.size();
    if (!sdkPost(f, body)) ++failures;
  }
  state.counters["failures"] = failures;
  state.counters["object_bytes"] = static_cast<double>(bytes);
}
BENCHMARK(BM_SdkWholePassOneMiB)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_GzipThenCurlOneMiB(benchmark::State& state) {
  auto& f = fixture();
  const std::string zipped = f.dir + "/tool.gz";
  int failures = 0;
  for (auto _ : state) {
    state.PauseTiming();
    // Signing is the SDK's work in both; the floor only compresses and posts.
    auto request = f.builder->build(f.payload, murro::AppClock::now());
    std::string form;
    for (const char* name : {"x-amz-algorithm", "x-amz-credential", "x-amz-date", "x-amz-expires", "x-amz-signature",
                             "acl", "key", "policy"}) {
      const std::string marker = std::string("name=\"") + name + "\"\r\n\r\n";
      const auto at = request->body.find(marker) + marker.size();
      form += std::string(" --form-string '") + name + "=" +
              request->body.substr(at, request->body.find("\r\n", at) - at) + "'";
    }
    state.ResumeTiming();
    const std::string command = "gzip -6 -c '" + f.eventFile + "' > '" + zipped +
                                "' && curl -s -o /dev/null -w '%{http_code}'" + form + " -F 'file=@" + zipped +
                                ";type=application/octet-stream' '" + request->url + "'";
    if (run(command) != "204") ++failures;
  }
  state.counters["failures"] = failures;
}
BENCHMARK(BM_GzipThenCurlOneMiB)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
