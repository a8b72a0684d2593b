// One app process of the notice kill test: on the real platform in SANDBOX,
// it first sends what the error store kept from earlier processes, then
// records COUNT errors "kill-notice-LABEL-<n>" one at a time, each sent as a
// notice (as the error uploader sends them) before the next is recorded. The
// test kills it at random moments and runs it again on the same sandbox.
//
// Prints "recorded <n>" once error n has been recorded (the error store
// keeps it on disk from then on) and "done" when the last notice was taken.
#include <chrono>
#include <cstdio>
#include <memory>
#include <string>
#include <thread>

#include "app/DefaultsKeys.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "net/HttpRequestHelper.h"
#include "notices/ErrorUploader.h"
#include "notices/HoneybadgerRequestBuilder.h"
#include "platform/posix/PosixPlatform.h"
#include "scheduling/OperationDispatcher.h"

namespace {

// Sends the stored records until the service has taken them all (each one
// it takes leaves the store).
void sendStored(murro::ErrorUploader& uploader, const std::string& url) {
  while (!murro::Tracer::errorManager().get().empty()) {
    uploader.uploadErrors(url, [](auto) {});
    for (int i = 0; i < 250 && !murro::Tracer::errorManager().get().empty(); ++i)
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 6) {
    std::fprintf(stderr, "usage: %s SANDBOX DEPLOYMENT NOTICE_URL LABEL COUNT\n", argv[0]);
    return 2;
  }
  const std::string url = argv[3];
  const std::string label = argv[4];
  const int count = std::stoi(argv[5]);
  murro::installPlatform(murro::makePosixPlatform(argv[1], murro::HostApp{"com.example.noticekill", "1.0"}));
  auto deployment = murro::DeploymentSettings::load(argv[2]);
  if (!deployment.ok()) {
    std::fprintf(stderr, "%s\n", deployment.error().c_str());
    return 2;
  }
  murro::installDeployment(std::make_shared<const murro::DeploymentSettings>(std::move(deployment).value()));
  // A started SDK has a user id; every request carries it.
  murro::platform().defaults->setObject(murro::keys::kUserId, murro::PlistValue("U-notice-kill"));

  auto dispatcher = std::make_shared<murro::ProductionOperationDispatcher>(
      murro::platform().dispatch->makeSerialQueue("tavlo:EventDispatcher"));
  auto uploader = std::make_shared<murro::ErrorUploader>(
      nullptr, nullptr, std::make_shared<murro::HttpRequestHelper>("ErrorUploader"), murro::Tracer::errorManager(),
      std::make_shared<murro::HoneybadgerRequestBuilder>(), dispatcher, murro::platform().defaults);

  sendStored(*uploader, url);
  for (int n = 1; n <= count; ++n) {
    MURRO_TRACE_ERROR("noticeKill()", "kill-notice-" + label + "-" + std::to_string(n));
    std::printf("recorded %d\n", n);
    std::fflush(stdout);
    // As in the SDK, the notice goes a while after the error (with the
    // upload alarm), and the next error comes a while after the notice: a
    // kill lands before, during and after each step.
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
    sendStored(*uploader, url);
    std::this_thread::sleep_for(std::chrono::milliseconds(30));
  }
  std::printf("done\n");
  std::fflush(stdout);
  return 0;
}
