#pragma once
// Turns the platform's arrivals and departures into visits with ids that tie
// them to their pulls, and hands them to its listeners. It monitors only
// while someone listens.
#include <memory>
#include <mutex>
#include <optional>
#include <vector>

#include "base/Date.h"
#include "config/ConfigurationChangeListener.h"
#include "scheduling/OperationDispatcher.h"
#include "sensing/ConcurrentVisitDefaults.h"
#include "sensing/LocationServicesHelper.h"
#include "visits/Visit.h"

namespace murro {

class IVisitCallback {
 public:
  virtual ~IVisitCallback() = default;
  virtual void visitOccured(const Visit& visit) = 0;
};

class IVisitDetector {
 public:
  virtual ~IVisitDetector() = default;
  // Listeners are held weakly: one that is gone is skipped.
  virtual void sendVisitNotificationsTo(std::shared_ptr<IVisitCallback> callback) = 0;
  virtual void stopSendingVisitNotificationsTo(const std::shared_ptr<IVisitCallback>& callback) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
};

// What the host's visit trigger substitutes for a visit reported at (0, 0).
struct FakeVisitValues {
  std::optional<double> latitude;
  std::optional<double> longitude;
  std::optional<double> accuracy;
  std::optional<Date> arrivalDate;
  std::optional<Date> departureDate;
};

class VisitDetector final : public IVisitDetector,
                            public ILocationManagerDelegate,
                            public std::enable_shared_from_this<VisitDetector> {
 public:
  // A null `configManager` reads the shared configuration manager; a null
  // `services` the installed platform's location service.
  VisitDetector(std::shared_ptr<IPlatformLocationManager> manager,
                std::shared_ptr<IConcurrentVisitDefaults> visitDefaults,
                std::shared_ptr<IOperationDispatcher> dispatcher,
                std::shared_ptr<IConfigurationManager> configManager = nullptr,
                std::shared_ptr<ILocationServicesHelper> services = nullptr);

  // The detector the coordinator built; none before that.
  static std::shared_ptr<VisitDetector> instance();
  static void setInstance(std::shared_ptr<VisitDetector> detector);

  void setFakeVisitValues(FakeVisitValues values);
  FakeVisitValues fakeVisitValues() const;

  void sendVisitNotificationsTo(std::shared_ptr<IVisitCallback> callback) override;
  void stopSendingVisitNotificationsTo(const std::shared_ptr<IVisitCallback>& callback) override;
  void start() override;
  void stop() override;

  void didChangeAuthorization(LocationAuthorizationStatus status) override;
  void didUpdateLocations(const std::vector<LocationFix>&) override {}
  void didFailWithError(const LocationError& error) override;
  void didVisit(const PlatformVisit& visit) override;

 private:
  void onQueue(std::function<void(VisitDetector&)> work);
  void authorize(LocationAuthorizationStatus status);
  std::size_t liveListenerCount() const;
  void deliver(const PlatformVisit& visit);

  const std::shared_ptr<IPlatformLocationManager> locationManager_;
  const std::shared_ptr<IConcurrentVisitDefaults> concurrentVisitDefaults_;
  const std::shared_ptr<IOperationDispatcher> dispatchQueue_;
  const std::shared_ptr<IConfigurationManager> configManager_;
  const std::shared_ptr<ILocationServicesHelper> services_;
  // Set by the host's test trigger from its own thread.
  mutable std::mutex fakeMutex_;
  FakeVisitValues fake_;
  // Only touched on dispatchQueue_.
  std::vector<std::weak_ptr<IVisitCallback>> listeners_;
  bool askedForAlways_ = false;
};

}  // namespace murro
