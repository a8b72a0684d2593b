/*
 * Keeps a scripted location service's state and passes what its owner feeds in to the managers it
 * created. The service holds its managers only weakly, and each Manager keeps its own flags,
 * delegate and last fix under its own mutex. The deliver methods take a snapshot of the live
 * managers and pick those whose flags ask for that kind of event. They call the delegates only
 * after every lock is released, so a delegate may call back into either object. When both locks
 * are held, the service's is taken first, and a manager drops its own lock before it calls the
 * service.
 */
#include "platform/ScriptedLocationService.h"

#include <algorithm>
#include <cmath>

namespace murro {

class ScriptedLocationService::Manager final : public IPlatformLocationManager {
 public:
  explicit Manager(std::weak_ptr<ScriptedLocationService> service) : service_(std::move(service)) {}

  void setDelegate(std::weak_ptr<ILocationManagerDelegate> delegate) override {
    std::lock_guard lock(mutex_);
    delegate_ = std::move(delegate);
  }
  void clearDelegate() override {
    std::lock_guard lock(mutex_);
    delegate_.reset();
  }
  void setDesiredAccuracy(double metres) override {
    std::lock_guard lock(mutex_);
    desiredAccuracy_ = metres;
  }
  double desiredAccuracy() const override {
    std::lock_guard lock(mutex_);
    return desiredAccuracy_;
  }
  void setPausesLocationUpdatesAutomatically(bool) override {}
  void setAllowsBackgroundLocationUpdates(bool) override {}
  bool canRequestAlwaysAuthorization() const override { return true; }
  void requestAlwaysAuthorization() override {
    if (auto s = service_.lock()) s->requestAlways();
  }
  void startUpdatingLocation() override { setUpdating(true); }
  void stopUpdatingLocation() override { setUpdating(false); }
  // The flag is set before the service is told, and the service's immediate report goes only to
  // this manager.
  void startMonitoringSignificantLocationChanges() override {
    set(&Manager::significant_, true);
    if (auto s = service_.lock()) s->significantMonitoringStarted(self());
  }
  void stopMonitoringSignificantLocationChanges() override { set(&Manager::significant_, false); }
  void startMonitoringVisits() override { set(&Manager::visits_, true); }
  void stopMonitoringVisits() override { set(&Manager::visits_, false); }
  AccuracyAuthorization accuracyAuthorization() const override {
    auto s = service_.lock();
    return s ? s->accuracyAuthorization() : AccuracyAuthorization::fullAccuracy;
  }
  std::optional<LocationFix> location() const override {
    std::lock_guard lock(mutex_);
    return last_;
  }

  bool updating() const { return get(&Manager::updating_); }
  bool significant() const { return get(&Manager::significant_); }
  bool visits() const { return get(&Manager::visits_); }
  std::shared_ptr<ILocationManagerDelegate> delegate() const {
    std::lock_guard lock(mutex_);
    return delegate_.lock();
  }
  void remember(const LocationFix& fix) {
    std::lock_guard lock(mutex_);
    last_ = fix;
  }
  // The fix a significant-change monitor last heard of, to measure moves from.
  std::optional<LocationFix> significantAnchor;
  // makeManager sets this right after construction so that self() can give the service a
  // shared_ptr to this manager. significantAnchor is read and written only under the service's
  // mutex, not this one.
  std::weak_ptr<Manager> weakSelf;

 private:
  std::shared_ptr<Manager> self() const { return weakSelf.lock(); }
  // Only a real change notifies the service, and only after mutex_ is released, so starting twice
  // calls the updating observer once.
  void setUpdating(bool on) {
    bool changed = false;
    {
      std::lock_guard lock(mutex_);
      changed = updating_ != on;
      updating_ = on;
    }
    if (!changed) return;
    if (auto s = service_.lock()) s->updatingChanged();
  }
  void set(bool Manager::*flag, bool value) {
    std::lock_guard lock(mutex_);
    this->*flag = value;
  }
  bool get(bool Manager::*flag) const {
    std::lock_guard lock(mutex_);
    return this->*flag;
  }

  std::weak_ptr<ScriptedLocationService> service_;
  mutable std::mutex mutex_;
  std::weak_ptr<ILocationManagerDelegate> delegate_;
  double desiredAccuracy_ = 100;
  bool updating_ = false;
  bool significant_ = false;
  bool visits_ = false;
  std::optional<LocationFix> last_;
};

// Haversine formula on a sphere of radius 6371 km; the min keeps rounding from pushing asin out of
// its domain. Example: 0.0045 degrees of latitude is 0.0045 × π/180 × 6371000 ≈ 500.4 m, just
// enough to reach kSignificantChangeMetres.
double roughDistanceMetres(double lat1, double lon1, double lat2, double lon2) {
  constexpr double kRadius = 6371000.0;
  constexpr double kRad = M_PI / 180.0;
  const double dLat = (lat2 - lat1) * kRad;
  const double dLon = (lon2 - lon1) * kRad;
  const double a = std::sin(dLat / 2) * std::sin(dLat / 2) +
                   std::cos(lat1 * kRad) * std::cos(lat2 * kRad) * std::sin(dLon / 2) * std::sin(dLon / 2);
  return 2 * kRadius * std::asin(std::min(1.0, std::sqrt(a)));
}

LocationAuthorizationStatus ScriptedLocationService::authorizationStatus() const {
  std::lock_guard lock(mutex_);
  return status_;
}

AccuracyAuthorization ScriptedLocationService::accuracyAuthorization() const {
  std::lock_guard lock(mutex_);
  return accuracy_;
}

bool ScriptedLocationService::locationServicesEnabled() const {
  std::lock_guard lock(mutex_);
  return enabled_;
}

std::shared_ptr<IPlatformLocationManager> ScriptedLocationService::makeManager() {
  // weakSelf must be set before the manager escapes, since starting significant monitoring uses
  // it. Dead entries are pruned on each creation, so managers_ does not grow with discarded
  // managers.
  auto manager = std::make_shared<Manager>(weak_from_this());
  manager->weakSelf = manager;
  std::lock_guard lock(mutex_);
  std::erase_if(managers_, [](const auto& m) { return m.expired(); });
  managers_.push_back(manager);
  return manager;
}

// Strong references are taken under the lock and used after it, so no manager dies during a
// delivery.
std::vector<std::shared_ptr<ScriptedLocationService::Manager>> ScriptedLocationService::liveManagers() {
  std::lock_guard lock(mutex_);
  std::vector<std::shared_ptr<Manager>> live;
  for (const auto& weak : managers_)
    if (auto m = weak.lock()) live.push_back(std::move(m));
  return live;
}

void ScriptedLocationService::setAccuracy(AccuracyAuthorization accuracy) {
  std::lock_guard lock(mutex_);
  accuracy_ = accuracy;
}

void ScriptedLocationService::setServicesEnabled(bool enabled) {
  std::lock_guard lock(mutex_);
  enabled_ = enabled;
}

void ScriptedLocationService::setAuthorizationStatus(LocationAuthorizationStatus status) {
  {
    std::lock_guard lock(mutex_);
    status_ = status;
  }
  // Delegates are told after the lock is released; a manager without a delegate misses the change,
  // though authorizationStatus() already returns it.
  for (const auto& m : liveManagers())
    if (auto d = m->delegate()) d->didChangeAuthorization(status);
}

void ScriptedLocationService::setAnswerToAlwaysRequest(LocationAuthorizationStatus answer) {
  std::lock_guard lock(mutex_);
  answerToAlways_ = answer;
}

void ScriptedLocationService::requestAlways() {
  LocationAuthorizationStatus next;
  {
    std::lock_guard lock(mutex_);
    // Counted before the status check, so ignored requests still show in alwaysRequests().
    ++alwaysRequests_;
    // The user answers the prompt only once; later requests change nothing.
    if (status_ != LocationAuthorizationStatus::notDetermined &&
        status_ != LocationAuthorizationStatus::authorizedWhenInUse)
      return;
    next = answerToAlways_;
  }
  // Called outside the lock because setAuthorizationStatus takes mutex_ itself and notifies
  // delegates.
  setAuthorizationStatus(next);
}

void ScriptedLocationService::significantMonitoringStarted(const std::shared_ptr<Manager>& manager) {
  std::optional<LocationFix> last;
  {
    std::lock_guard lock(mutex_);
    last = lastFix_;
    // The anchor is set even when no fix has been seen yet; an empty anchor makes the next fix
    // count as significant.
    manager->significantAnchor = last;
  }
  // Starting significant-change monitoring reports the current position at once.
  if (!last) return;
  manager->remember(*last);
  if (auto d = manager->delegate()) d->didUpdateLocations({*last});
}

void ScriptedLocationService::deliverFix(const LocationFix& fix) {
  std::vector<std::pair<std::shared_ptr<ILocationManagerDelegate>, std::shared_ptr<Manager>>> receivers;
  // Taken before locking, because liveManagers locks the same mutex_.
  const auto managers = liveManagers();
  {
    std::lock_guard lock(mutex_);
    lastFix_ = fix;
    for (const auto& m : managers) {
      // The distance test runs only for managers that are not updating, so a manager's anchor
      // stays put while its continuous updates are on.
      bool hears = m->updating();
      if (!hears && m->significant()) {
        const auto& anchor = m->significantAnchor;
        // Example: with an anchor at latitude 50.0, a fix at 50.003 (about 334 m) is dropped and
        // the anchor stays; one at 50.005 (about 556 m) is delivered and becomes the new anchor.
        hears = !anchor || roughDistanceMetres(anchor->latitude, anchor->longitude, fix.latitude, fix.longitude) >=
                               kSignificantChangeMetres;
        if (hears) m->significantAnchor = fix;
      }
      // The delegate is resolved now, under the lock; a manager with none still remembers the fix.
      if (hears) receivers.emplace_back(m->delegate(), m);
    }
  }
  for (auto& [delegate, manager] : receivers) {
    manager->remember(fix);
    if (delegate) delegate->didUpdateLocations({fix});
  }
}

void ScriptedLocationService::deliverVisit(const PlatformVisit& visit) {
  for (const auto& m : liveManagers())
    if (m->visits())
      if (auto d = m->delegate()) d->didVisit(visit);
}

void ScriptedLocationService::deliverError(const LocationError& error) {
  // Errors reach any manager with updates, significant changes or visits on; idle managers hear
  // nothing.
  for (const auto& m : liveManagers())
    if (m->updating() || m->significant() || m->visits())
      if (auto d = m->delegate()) d->didFailWithError(error);
}

ScriptedLocationService::Activity ScriptedLocationService::activity() const {
  // Copies the live managers here because liveManagers is not const.
  std::vector<std::shared_ptr<Manager>> live;
  {
    std::lock_guard lock(mutex_);
    for (const auto& weak : managers_)
      if (auto m = weak.lock()) live.push_back(std::move(m));
  }
  Activity a;
  for (const auto& m : live) {
    if (m->updating()) {
      // The first updating manager sets finestAccuracy and later ones can only lower it; with none
      // updating it stays 0. Example: managers wanting 100 and 10 metres give 10.
      a.finestAccuracy = a.updating == 0 ? m->desiredAccuracy() : std::min(a.finestAccuracy, m->desiredAccuracy());
      ++a.updating;
    }
    if (m->significant()) ++a.monitoringSignificant;
    if (m->visits()) ++a.monitoringVisits;
  }
  return a;
}

void ScriptedLocationService::setUpdatingObserver(std::function<void()> observer) {
  std::lock_guard lock(mutex_);
  updatingObserver_ = std::move(observer);
}

void ScriptedLocationService::updatingChanged() {
  std::function<void()> observer;
  {
    std::lock_guard lock(mutex_);
    // The observer is copied and then run with no lock held, so it may call activity() without
    // deadlock.
    observer = updatingObserver_;
  }
  if (observer) observer();
}

int ScriptedLocationService::alwaysRequests() const {
  std::lock_guard lock(mutex_);
  return alwaysRequests_;
}

}  // namespace murro
