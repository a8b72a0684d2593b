// The identification service's answer reaches the places repository as it
// arrives. Whatever the bytes, taking them must not crash, and what is then
// stored must be at most one place per type, on the globe, that reads back
// the same from the defaults store.
#include <cmath>
#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <mutex>
#include <string>
#include <unistd.h>

#include "events/ISdkEventRecorder.h"
#include "platform/Platform.h"
#include "platform/sim/SimPlatform.h"
#include "visits/PersonalizedPlacesRepository.h"

namespace {

using namespace murro;

class MemoryDefaults final : public IDefaultsStore {
 public:
  std::optional<PlistValue> objectForKey(const std::string& key) const override {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = values_.find(key);
    return it == values_.end() ? std::nullopt : std::optional<PlistValue>(it->second);
  }
  void setObject(const std::string& key, PlistValue value) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_[key] = std::move(value);
    generation_ = nextGeneration();
  }
  void removeObject(const std::string& key) override {
    std::lock_guard<std::mutex> lock(mutex_);
    values_.erase(key);
    generation_ = nextGeneration();
  }
  bool synchronize() override { return true; }
  std::uint64_t generation() const override {
    std::lock_guard<std::mutex> lock(mutex_);
    return generation_;
  }

 private:
  mutable std::mutex mutex_;
  PlistDict values_;
  std::uint64_t generation_ = nextGeneration();
};

class NullRecorder final : public ISdkEventRecorder {
 public:
  void write(EventType, EventDetails) override {}
};

class QuietConsole final : public IConsole {
 public:
  void writeConsole(const std::string&) override {}
  void writeStdout(const std::string&) override {}
};

// Traces need a platform; a simulated one in a scratch sandbox keeps the
// fuzzer from writing into its working directory.
// The simulated queues (the file log's among them) run only when drained.
std::shared_ptr<SimDispatch> installQuietPlatform() {
  static std::once_flag once;
  static std::shared_ptr<SimDispatch> dispatch;
  std::call_once(once, [] {
    std::string dir = (std::filesystem::temp_directory_path() / "murro-fuzz-places-XXXXXX").string();
    if (!::mkdtemp(dir.data())) std::abort();
    SimPlatform sim = makeSimPlatform(dir, dateFromUnixSeconds(1800000000.0), std::make_shared<QuietConsole>());
    sim.platform->defaults = std::make_shared<MemoryDefaults>();
    installPlatform(sim.platform);
    setSharedEventRecorder(std::make_shared<NullRecorder>());
    dispatch = sim.dispatch;
  });
  return dispatch;
}

void checkStored(PersonalizedPlacesRepository& repository, const std::shared_ptr<IDefaultsStore>& defaults,
                 PersonalizedPlaceType type) {
  const auto places = repository.getPlaces(type);
  if (places.size() > 1) std::abort();
  const auto fresh = PersonalizedPlacesRepository(defaults).getPlaces(type);
  if (fresh.size() != places.size()) std::abort();
  if (places.empty()) return;
  const PersonalizedPlace& place = places.front();
  if (!(place == fresh.front()) || place.personalizedPlaceType() != type) std::abort();
  const Location& centre = place.location();
  if (!std::isfinite(centre.latitude) || !std::isfinite(centre.longitude) || !std::isfinite(place.radius()) ||
      std::fabs(centre.latitude) > 90 || std::fabs(centre.longitude) > 180)
    std::abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto dispatch = installQuietPlatform();
  auto defaults = std::make_shared<MemoryDefaults>();
  PersonalizedPlacesRepository repository(defaults, std::make_shared<NullRecorder>());
  repository.updatePersonalizedPlaces(std::string(reinterpret_cast<const char*>(data), size));
  checkStored(repository, defaults, PersonalizedPlaceType::home);
  checkStored(repository, defaults, PersonalizedPlaceType::work);
  dispatch->runUntilIdle();
  return 0;
}
