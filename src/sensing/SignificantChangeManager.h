#pragma once
// Significant-location-change fixes for its callbacks. The platform reports
// the current position as soon as monitoring starts; that fix says nothing
// about a move, so fixes within the first seconds after start() are dropped.
#include <memory>
#include <optional>
#include <vector>

#include "base/Date.h"
#include "scheduling/OperationDispatcher.h"
#include "sensing/ILocationManager.h"
#include "sensing/LocationServicesHelper.h"

namespace murro {

class ISignificantChangeManager {
 public:
  virtual ~ISignificantChangeManager() = default;
  virtual void addCallback(std::shared_ptr<ILocationCallback> callback) = 0;
  virtual void removeCallback(const std::shared_ptr<ILocationCallback>& callback) = 0;
  virtual void start() = 0;
  virtual void stop() = 0;
};

class SignificantChangeManager final : public ISignificantChangeManager,
                                       public ILocationManagerDelegate,
                                       public std::enable_shared_from_this<SignificantChangeManager> {
 public:
  // How long after start() fixes are taken for the start-up report.
  static constexpr std::chrono::seconds kStartupGrace{5};

  SignificantChangeManager(std::shared_ptr<IPlatformLocationManager> manager, bool fireOnFirstTimeStartup,
                           std::shared_ptr<IOperationDispatcher> dispatcher,
                           std::shared_ptr<ILocationServicesHelper> services = nullptr);

  void addCallback(std::shared_ptr<ILocationCallback> callback) override;
  void removeCallback(const std::shared_ptr<ILocationCallback>& callback) override;
  void start() override;
  void stop() override;

  void didChangeAuthorization(LocationAuthorizationStatus status) override;
  void didUpdateLocations(const std::vector<LocationFix>& fixes) override;
  void didFailWithError(const LocationError& error) override;
  void didVisit(const PlatformVisit&) override {}

 private:
  void onQueue(std::function<void(SignificantChangeManager&)> work);
  void authorize(LocationAuthorizationStatus status);
  bool shouldFireCallback() const;

  const std::shared_ptr<IPlatformLocationManager> locationManager_;
  const bool fireOnFirstTimeStartup_;
  const std::shared_ptr<IOperationDispatcher> dispatchQueue_;
  const std::shared_ptr<ILocationServicesHelper> services_;
  // Only touched on dispatchQueue_.
  std::optional<Date> startTime_;
  std::vector<std::shared_ptr<ILocationCallback>> callbacks_;
  bool askedForAlways_ = false;
};

}  // namespace murro
