// Requests per second through HttpRequestHelper to the local devservices with
// 100 requests in flight, next to curl's command-line tool doing the same
// (--parallel --parallel-max 100 over the same URLs), and how many threads
// the process uses while they are in flight.
#include <benchmark/benchmark.h>
#include <stdlib.h>
#include <unistd.h>

#include <condition_variable>
#include <fstream>
#include <memory>
#include <mutex>

#include "murropellik/Tavlo.h"
#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "platform/PlistCodec.h"
// Benchmarks link only the library; the test helper that runs devservices
// is compiled in here.
#include "../tests/support/DevServices.cpp"
#include "BenchScratch.h"

namespace {

constexpr int kInFlight = 100;
constexpr int kRequestsPerIteration = 1000;

struct Fixture {
  Fixture() {
    sandbox = murro::bench::makeScratchDir("http");
    murro::PlistDict info{{"CFBundleIdentifier", "com.example.bench"}, {"CFBundleShortVersionString", "1.0"}};
    (void)murro::writeFileAtomically(*murro::posixFileSystem(), sandbox + "/Info.plist",
                                     murro::plist::encodeBinary(murro::PlistValue(info)));
    murro::Tavlo::useSandbox(sandbox);
    threadsBeforeAnyRequest = murro::testing::threadCount();
    dev = std::make_unique<murro::testing::DevServices>();
    murro::DeploymentSettings loopback;
    loopback.allowPlainHttp = true;
    murro::installDeployment(std::make_shared<const murro::DeploymentSettings>(loopback));
    url = dev->baseUrl() + "/__status/200";
  }
  std::string sandbox;
  std::unique_ptr<murro::testing::DevServices> dev;
  std::string url;
  int threadsBeforeAnyRequest = 0;
};

Fixture& fixture() {
  static Fixture f;
  return f;
}

// Keeps kInFlight requests going until `total` have completed; each
// completion (on the network thread) sends the next one.
struct Window {
  std::mutex mutex;
  std::condition_variable finished;
  int sent = 0;
  int done = 0;
  int failed = 0;
  int peakThreads = 0;
};

void sendNext(const std::shared_ptr<murro::HttpRequestHelper>& helper, const std::shared_ptr<Window>& w,
              const std::string& url, int total) {
  {
    std::lock_guard<std::mutex> lock(w->mutex);
    if (w->sent == total) return;
    ++w->sent;
  }
  murro::HttpRequest request;
  request.url = url;
  helper->sendRequest(request, std::nullopt, [helper, w, url, total](std::optional<std::string> data) {
    bool last;
    {
      std::lock_guard<std::mutex> lock(w->mutex);
      if (!data) ++w->failed;
      if (w->done % 100 == 0) w->peakThreads = std::max(w->peakThreads, murro::testing::threadCount());
      last = ++w->done == total;
    }
    if (last) {
      w->finished.notify_all();
    } else {
      sendNext(helper, w, url, total);
    }
  });
}

void BM_HttpRequestHelper100InFlight(benchmark::State& state) {
  Fixture& f = fixture();
  auto helper = std::make_shared<murro::HttpRequestHelper>("LogDeviceInfoScheduler");
  int peakThreads = 0, failed = 0;
  for (auto _ : state) {
    auto w = std::make_shared<Window>();
    for (int i = 0; i < kInFlight; ++i) sendNext(helper, w, f.url, kRequestsPerIteration);
    std::unique_lock<std::mutex> lock(w->mutex);
    w->finished.wait(lock, [&] { return w->done == kRequestsPerIteration; });
    peakThreads = std::max(peakThreads, w->peakThreads);
    failed += w->failed;
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
  state.counters["threads_before_requests"] = f.threadsBeforeAnyRequest;
  state.counters["threads_in_flight"] = peakThreads;
  state.counters["failed"] = failed;
}
BENCHMARK(BM_HttpRequestHelper100InFlight)->Unit(benchmark::kMillisecond)->UseRealTime();

void BM_CurlCommandLine100InFlight(benchmark::State& state) {
  Fixture& f = fixture();
  const std::string config = f.sandbox + "/curl-urls.txt";
  {
    std::ofstream out(config);
    for (int i = 0; i < kRequestsPerIteration; ++i) out << "url = \"" << f.url << "\"\noutput = \"/dev/null\"\n";
  }
  // --compressed: the SDK's transport also offers gzip and brotli, and the
  // server then compresses; both sides must ask for the same answers.
  const std::string command = "curl --silent --fail --compressed --parallel --parallel-max " +
                              std::to_string(kInFlight) + " --config " + config;
  int failedRuns = 0;
  for (auto _ : state) {
    if (std::system(command.c_str()) != 0) ++failedRuns;
  }
  state.SetItemsProcessed(state.iterations() * kRequestsPerIteration);
  state.counters["failed_runs"] = failedRuns;
}
BENCHMARK(BM_CurlCommandLine100InFlight)->Unit(benchmark::kMillisecond)->UseRealTime();

}  // namespace
