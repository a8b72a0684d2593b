/*
 * Simulates a notification center on virtual time. add keeps each request in pending_ under its
 * identifier with a fresh generation number and schedules a timer on the center's own queue. When
 * the timer fires, deliver moves the request into delivered_, but only if the generation still
 * matches, so the timer of a replaced request does nothing. tap removes a shown notification and
 * passes its response to the handler on the main queue. All state sits behind one mutex, and
 * observers, handlers and completions are called after it is released.
 */
#include "platform/sim/SimNotificationCenter.h"

#include <algorithm>

namespace murro {

SimNotificationCenter::SimNotificationCenter(std::shared_ptr<IClock> clock, std::shared_ptr<IDispatch> dispatch)
    : clock_(std::move(clock)),
      dispatch_(std::move(dispatch)),
      queue_(dispatch_->makeSerialQueue("tavlo:NotificationCenter")) {}

void SimNotificationCenter::add(LocalNotificationRequest request,
                                std::function<void(std::optional<std::string>)> completion) {
  // A negative trigger is clamped to zero, so a request with triggerAfter of -5 s fires at the
  // current virtual time rather than in the past.
  const Date fireAt = clock_->now() + std::max(request.triggerAfter, std::chrono::seconds(0));
  const std::string identifier = request.identifier;
  std::shared_ptr<ITimer> replaced;
  std::uint64_t generation;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // Each add takes a new number; adding "a" a second time gives it generation 2 while the first
    // timer still carries 1.
    generation = ++nextGeneration_;
    if (auto it = pending_.find(identifier); it != pending_.end()) replaced = it->second.timer;
    // A new request replaces what was shown under its identifier as well.
    delivered_.erase(
        std::remove_if(delivered_.begin(), delivered_.end(), [&](const auto& d) { return d.identifier == identifier; }),
        delivered_.end());
    // The timer is left null for now because it is scheduled outside the lock and filled in
    // afterwards.
    pending_[identifier] = Pending{std::move(request), generation, nullptr};
  }
  // The old timer is cancelled after the lock is released; if it fires anyway, the generation
  // check in deliver drops it.
  if (replaced) replaced->cancel();
  // The timer holds only a weak pointer, so it does not keep the center alive; this relies on the
  // center being owned by a shared_ptr, or lock() finds nothing.
  std::weak_ptr<SimNotificationCenter> weak = weak_from_this();
  auto timer = dispatch_->scheduleTimer(fireAt, queue_, [weak, identifier, generation] {
    if (auto self = weak.lock()) self->deliver(identifier, generation);
  });
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The timer is stored only if the entry still has this generation; if the request was replaced
    // or already delivered meanwhile, the handle is dropped.
    if (auto it = pending_.find(identifier); it != pending_.end() && it->second.generation == generation)
      it->second.timer = timer;
  }
  // Completion always reports no error, and it runs later on the center's queue, not inside add.
  queue_->async([completion = std::move(completion)] { completion(std::nullopt); });
}

void SimNotificationCenter::deliver(const std::string& identifier, std::uint64_t generation) {
  std::function<void(const DeliveredNotification&)> observer;
  DeliveredNotification shown;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = pending_.find(identifier);
    // A timer of a replaced or already delivered request arrives here with a stale generation and
    // does nothing.
    if (it == pending_.end() || it->second.generation != generation) return;
    delivered_.push_back({identifier, std::move(it->second.request.content), clock_->now()});
    pending_.erase(it);
    ++deliveredCount_;
    observer = deliveryObserver_;
    // A copy is taken under the lock so the observer gets a stable value even if delivered_
    // changes afterwards.
    shown = delivered_.back();
  }
  // Called outside the lock so the observer can call back into the center, for example tap.
  if (observer) observer(shown);
}

void SimNotificationCenter::setDeliveryObserver(std::function<void(const DeliveredNotification&)> observer) {
  std::lock_guard<std::mutex> lock(mutex_);
  deliveryObserver_ = std::move(observer);
}

void SimNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  std::lock_guard<std::mutex> lock(mutex_);
  // Identifiers that are not shown are ignored, and pending requests are left alone.
  delivered_.erase(std::remove_if(delivered_.begin(), delivered_.end(),
                                  [&](const auto& d) {
                                    return std::find(identifiers.begin(), identifiers.end(), d.identifier) !=
                                           identifiers.end();
                                  }),
                   delivered_.end());
}

void SimNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<DeliveredNotification>)> completion) {
  // shared_from_this keeps the center alive until the query runs; the list is read when the task
  // runs, not when it is asked for.
  queue_->async([self = shared_from_this(), completion = std::move(completion)] { completion(self->delivered()); });
}

void SimNotificationCenter::getAuthorizationStatus(std::function<void(NotificationAuthorization)> completion) {
  NotificationAuthorization status;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    status = status_;
  }
  queue_->async([status, completion = std::move(completion)] { completion(status); });
}

void SimNotificationCenter::requestAuthorization(std::function<void(bool, std::optional<std::string>)> completion) {
  bool granted;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // The user is asked once; later requests answer what was decided then.
    if (status_ == NotificationAuthorization::notDetermined)
      status_ = grantOnRequest_ ? NotificationAuthorization::authorized : NotificationAuthorization::denied;
    // Reflects the current status, so after setAuthorization(denied) a request answers false even
    // while grantOnRequest_ is true.
    granted = status_ == NotificationAuthorization::authorized;
  }
  queue_->async([granted, completion = std::move(completion)] { completion(granted, std::nullopt); });
}

void SimNotificationCenter::setResponseHandler(std::function<void(const NotificationResponse&)> handler) {
  std::lock_guard<std::mutex> lock(mutex_);
  handler_ = std::move(handler);
}

void SimNotificationCenter::registerCategory(const std::string& identifier) {
  std::lock_guard<std::mutex> lock(mutex_);
  categories_.insert(identifier);
}

std::set<std::string> SimNotificationCenter::categories() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return categories_;
}

void SimNotificationCenter::setAuthorization(NotificationAuthorization status) {
  std::lock_guard<std::mutex> lock(mutex_);
  status_ = status;
}

void SimNotificationCenter::setAnswerToRequest(bool grant) {
  std::lock_guard<std::mutex> lock(mutex_);
  grantOnRequest_ = grant;
}

bool SimNotificationCenter::tap(const std::string& identifier, const std::string& action) {
  NotificationResponse response;
  std::function<void(const NotificationResponse&)> handler;
  {
    std::lock_guard<std::mutex> lock(mutex_);
    // add clears earlier shown notifications under the same identifier, so at most one entry
    // matches.
    auto it =
        std::find_if(delivered_.begin(), delivered_.end(), [&](const auto& d) { return d.identifier == identifier; });
    if (it == delivered_.end()) return false;
    response = NotificationResponse{identifier, it->content, action};
    // Leaving the screen does not lower deliveredCount_, which counts every delivery over the run.
    delivered_.erase(it);
    handler = handler_;
  }
  // Without a handler the tap still removes the notification and returns true.
  if (handler) dispatch_->mainQueue()->async([handler, response] { handler(response); });
  return true;
}

std::vector<DeliveredNotification> SimNotificationCenter::delivered() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return delivered_;
}

std::size_t SimNotificationCenter::pendingCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return pending_.size();
}

std::size_t SimNotificationCenter::deliveredCount() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return deliveredCount_;
}

}  // namespace murro
