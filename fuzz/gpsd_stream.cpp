// What gpsd sends, line by line, through the decoder and the device
// location service's checks and visit detection: any bytes must be survived,
// and nothing implausible may reach a manager.
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <memory>
#include <string_view>

#include "platform/posix/DeviceLocationService.h"
#include "platform/posix/GpsdFeed.h"
#include "platform/sim/SimDispatch.h"

namespace {

// Stands in for every manager delegate: a fix or visit that arrives with a non-finite or off-globe
// coordinate, or an accuracy worse than kWorstAccuracyMetres, aborts the run.
struct Checked final : murro::ILocationManagerDelegate {
  void didChangeAuthorization(murro::LocationAuthorizationStatus) override {}
  void didUpdateLocations(const std::vector<murro::LocationFix>& fixes) override {
    // The negated test !(horizontalAccuracy >= 0) also catches NaN, which a plain < 0 comparison
    // would let through.
    for (const auto& f : fixes)
      if (!std::isfinite(f.latitude) || !std::isfinite(f.longitude) || std::fabs(f.latitude) > 90 ||
          std::fabs(f.longitude) > 180 || !(f.horizontalAccuracy >= 0) ||
          f.horizontalAccuracy > murro::DeviceLocationService::kWorstAccuracyMetres || !std::isfinite(f.altitude) ||
          !std::isfinite(f.verticalAccuracy))
        std::abort();
  }
  void didFailWithError(const murro::LocationError&) override {}
  void didVisit(const murro::PlatformVisit& v) override {
    if (!std::isfinite(v.latitude) || !std::isfinite(v.longitude) || !std::isfinite(v.horizontalAccuracy) ||
        v.horizontalAccuracy > murro::DeviceLocationService::kWorstAccuracyMetres)
      std::abort();
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto clock = std::make_shared<murro::SimClock>(murro::Date(std::chrono::seconds(1797249600)));  // 2026-12-14
  // The chooser hands back a default ChosenFeed, so fixes reach this service here only through the
  // handleFix calls below.
  auto service = std::make_shared<murro::DeviceLocationService>(
      clock, [](const murro::LocationSourceSettings&) { return murro::ChosenFeed{}; });
  auto manager = service->makeManager();
  auto delegate = std::make_shared<Checked>();
  // Delegate and both kinds of monitoring are set before any line is fed, so every fix and visit
  // the service passes on meets Checked.
  manager->setDelegate(delegate);
  manager->startUpdatingLocation();
  manager->startMonitoringVisits();
  std::string_view rest(reinterpret_cast<const char*>(data), size);
  while (!rest.empty()) {
    const auto newline = rest.find('\n');
    // The source lost and found again, between any two lines.
    if (rest.substr(0, newline) == "#reconnect")
      service->handleStatus({murro::FeedStatus::Kind::available, murro::AccuracyAuthorization::fullAccuracy, ""},
                            murro::LocationSourceKind::gpsd);
    // The "#reconnect" line is decoded too; only lines read as fixes are handed on, and other
    // kinds are dropped.
    const auto decoded = murro::readGpsdLine(rest.substr(0, newline));
    if (decoded.kind == murro::GpsdLine::Kind::fix) service->handleFix(decoded.fix);
    // A last line without a newline is still read, and npos then ends the loop.
    if (newline == std::string_view::npos) break;
    rest.remove_prefix(newline + 1);
  }
  const auto counts = service->counts();
  // The service may hand on at most what it accepted.
  if (counts.delivered > counts.accepted) std::abort();
  return 0;
}
