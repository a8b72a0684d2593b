/*
 * Shows local notifications through the freedesktop Notifications service on the session bus using
 * sd-bus. Public calls post jobs into a Mailbox that a single bus thread drains. Only that thread
 * touches the connection, the timers still pending and the list of notifications on screen.
 * Completions run on a serial queue and click handlers on the main queue. A delayed request
 * becomes a timer that posts back into the mailbox and carries a generation, so a request replaced
 * before it fires never shows. The connection opens on first use and is dropped, together with
 * what it showed, once it breaks.
 */
#include "platform/posix/DbusNotificationCenter.h"

#include <pthread.h>
#include <systemd/sd-bus.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <cstring>
#include <map>
#include <mutex>
#include <thread>
#include <utility>

#include "base/MarkupText.h"
#include "base/Utf8.h"
#include "platform/Platform.h"
#include "platform/posix/SdBusSupport.h"

namespace murro {
namespace {

using sdbus::CallError;
using sdbus::callErrorText;
using sdbus::errnoText;
using sdbus::Mailbox;
using sdbus::Message;

constexpr const char* kNotificationsService = "org.freedesktop.Notifications";
constexpr const char* kObject = "/org/freedesktop/Notifications";
constexpr const char* kInterface = "org.freedesktop.Notifications";
// Sent as the app_name argument of every Notify call.
constexpr const char* kAppName = "MurroPellik";
// Paired with the default action key in each notification's action list, as the text of its one
// button.
constexpr const char* kOpenActionLabel = "Open survey";
// A service that has not answered by then is not going to; the bus thread has
// other callers waiting behind it.
constexpr std::uint64_t kNotificationCallTimeoutUsec = 5'000'000;

}  // namespace

class DbusNotificationCenter::Impl {
 public:
  // The thread starts in the body, after every member has been initialised, because run() uses
  // members declared after thread_.
  Impl(std::shared_ptr<IClock> clock, std::shared_ptr<IDispatch> dispatch)
      : clock_(std::move(clock)),
        dispatch_(std::move(dispatch)),
        queue_(dispatch_->makeSerialQueue("tavlo:NotificationCenter")),
        mailbox_(std::make_shared<Mailbox>()) {
    thread_ = std::thread([this] { run(); });
  }

  // Closing the mailbox makes run() leave its loop, cancel its timers and disconnect. The join
  // keeps this object alive until then, which is what the raw pointers in posted jobs rely on.
  ~Impl() {
    mailbox_->close();
    thread_.join();
  }

  // Any thread.
  void post(std::function<void()> job) { mailbox_->post(std::move(job)); }
  // Completions go to the serial queue, so they never run on the bus thread.
  void complete(std::function<void()> block) { queue_->async(std::move(block)); }
  // Called directly from any thread rather than through the mailbox, so the lock guards it against
  // actionInvoked reading it on the bus thread.
  void setHandler(std::function<void(const NotificationResponse&)> handler) {
    std::lock_guard<std::mutex> lock(handlerMutex_);
    handler_ = std::move(handler);
  }

  // The bus thread only, from here on.

  void schedule(LocalNotificationRequest request, std::function<void(std::optional<std::string>)> completion) {
    // Copied because the request is moved into pending_ further down.
    const std::string identifier = request.identifier;
    // Scheduling an identifier again replaces its waiting request. A timer job already in the
    // mailbox still arrives, but fire() rejects it by its generation.
    if (auto it = pending_.find(identifier); it != pending_.end()) {
      if (it->second.timer) it->second.timer->cancel();
      pending_.erase(it);
    }
    // A negative delay is clamped to zero, so the notification shows at once.
    const auto after = std::max(request.triggerAfter, std::chrono::seconds(0));
    std::optional<std::string> error;
    if (after == std::chrono::seconds(0)) {
      error = show(request);
    } else if (std::string why; !serviceAnswers(why)) {
      error = why;
    } else {
      // Each scheduling gets a new number. If "a" is scheduled (1) and then scheduled again (2), a
      // stale job calling fire("a", 1) finds 2 and does nothing.
      const std::uint64_t generation = ++nextGeneration_;
      // The timer holds the mailbox, not the center: a timer outliving the
      // center posts into a closed mailbox and nothing runs.
      auto timer = dispatch_->scheduleTimer(
          clock_->now() + after, queue_, [mailbox = mailbox_, self = this, identifier, generation] {
            // The timer runs on queue_, so it posts into the mailbox to get onto the bus thread.
            mailbox->post([self, identifier, generation] { self->fire(identifier, generation); });
          });
      pending_[identifier] = Pending{std::move(request), generation, std::move(timer)};
    }
    // The completion may be empty. The error is captured by value.
    if (completion) complete([completion = std::move(completion), error] { completion(error); });
  }

  // Acts only on notifications already on screen. A request still waiting on its timer is left to
  // fire.
  void remove(const std::vector<std::string>& identifiers) {
    for (const auto& identifier : identifiers) {
      auto it = findShown(identifier);
      if (it == shown_.end()) continue;
      // Copied before erase() invalidates the iterator.
      const std::uint32_t serverId = it->serverId;
      shown_.erase(it);
      // With no connection the entry is only forgotten locally.
      if (!bus_) continue;
      CallError error;
      // The break stops the loop once the connection is gone, because disconnect() has already
      // cleared shown_.
      const int r = sd_bus_call_method(bus_, kNotificationsService, kObject, kInterface, "CloseNotification",
                                       &error.error, nullptr, "u", serverId);
      // A notification the service already closed answers with an error; it is
      // off the screen either way.
      if (r < 0 && dropIfDisconnected()) break;
    }
  }

  // A copy taken on the bus thread and handed to the serial queue by value.
  std::vector<DeliveredNotification> delivered() const {
    std::vector<DeliveredNotification> out;
    out.reserve(shown_.size());
    for (const auto& s : shown_) out.push_back({s.identifier, s.content, s.deliveredAt});
    return out;
  }

  // True when a notification service answers on the session bus; else why not.
  bool serviceAnswers(std::string& why) {
    if (!connect(why)) return false;
    CallError error;
    sd_bus_message* reply = nullptr;
    // Serves as a probe. The reply is released unread and only the result code counts.
    const int r = sd_bus_call_method(bus_, kNotificationsService, kObject, kInterface, "GetServerInformation",
                                     &error.error, &reply, nullptr);
    sd_bus_message_unref(reply);
    if (r >= 0) return true;
    why = "no notification service answers on the session bus (" + callErrorText(error.error, r) + ")";
    // A broken connection is dropped so the next call opens a fresh one.
    dropIfDisconnected();
    return false;
  }

 private:
  // A request waiting on its timer. The generation tells its own timer's job apart from a stale
  // one.
  struct Pending {
    LocalNotificationRequest request;
    std::uint64_t generation;
    std::shared_ptr<ITimer> timer;
  };
  // serverId is the id Notify returned; the service's signals name notifications by it.
  struct Shown {
    std::string identifier;
    std::uint32_t serverId;
    LocalNotificationContent content;
    Date deliveredAt;
  };

  // Each pass runs the posted jobs, then dispatches bus messages, then waits for either the bus or
  // the mailbox.
  void run() {
    pthread_setname_np(pthread_self(), "tavlo:Notify");
    for (;;) {
      bool closed = false;
      auto jobs = mailbox_->take(closed);
      if (closed) break;
      for (auto& job : jobs) job();
      jobs.clear();
      processBus();
      sdbus::waitForWork(bus_, *mailbox_);
    }
    // Timers are cancelled on the way out; they only hold the closed mailbox.
    for (auto& entry : pending_) {
      if (entry.second.timer) entry.second.timer->cancel();
    }
    pending_.clear();
    disconnect();
  }

  // sd_bus_process returns a positive value while it handled something, 0 when idle and a negative
  // value on failure. On failure the connection is dropped.
  void processBus() {
    while (bus_) {
      const int r = sd_bus_process(bus_, nullptr);
      if (r < 0) {
        disconnect();
        return;
      }
      if (r == 0) return;
    }
  }

  bool connect(std::string& why) {
    if (bus_) return true;
    sd_bus* bus = nullptr;
    int r = sd_bus_open_user(&bus);
    if (r < 0) {
      why = "no session bus (" + errnoText(r) + ")";
      return false;
    }
    // Bounds every synchronous call that takes the default timeout, including sd_bus_call with 0
    // in show().
    sd_bus_set_method_call_timeout(bus, kNotificationCallTimeoutUsec);
    // Only the owner of the service's name is heard, so another program on the
    // bus cannot fake a click on a survey.
    r = sd_bus_match_signal(bus, nullptr, kNotificationsService, kObject, kInterface, "ActionInvoked",
                            &Impl::onActionInvoked, this);
    if (r >= 0) {
      r = sd_bus_match_signal(bus, nullptr, kNotificationsService, kObject, kInterface, "NotificationClosed",
                              &Impl::onClosed, this);
    }
    // On a failed match the new connection is closed and bus_ stays null, so the next call retries
    // from scratch.
    if (r < 0) {
      sd_bus_flush_close_unref(bus);
      why = "no session bus (" + errnoText(r) + ")";
      return false;
    }
    bus_ = bus;
    return true;
  }

  void disconnect() {
    if (!bus_) return;
    // sd_bus_flush_close_unref returns null, which also resets bus_.
    bus_ = sd_bus_flush_close_unref(bus_);
    // Their closing will never be heard now; what a new connection finds on
    // the screen is not ours to report.
    shown_.clear();
  }

  // After a failed call: true when the connection itself is gone, so the next
  // call connects afresh.
  bool dropIfDisconnected() {
    if (!bus_ || sd_bus_is_open(bus_) > 0) return false;
    disconnect();
    return true;
  }

  // Asked anew before each notification. Any failure counts as no markup.
  bool serviceRendersMarkup() {
    CallError error;
    sd_bus_message* reply = nullptr;
    int r = sd_bus_call_method(bus_, kNotificationsService, kObject, kInterface, "GetCapabilities", &error.error,
                               &reply, nullptr);
    Message owned(reply);
    char** capabilities = nullptr;
    if (r >= 0) r = sd_bus_message_read_strv(reply, &capabilities);
    bool markup = false;
    if (r >= 0 && capabilities) {
      for (char** c = capabilities; *c; ++c) {
        markup = markup || std::strcmp(*c, "body-markup") == 0;
        // sd_bus_message_read_strv hands back allocated strings and an allocated array; both are
        // freed here.
        std::free(*c);
      }
    }
    std::free(capabilities);
    return markup;
  }

  // Hands the request to the service; an error text when it was not shown.
  std::optional<std::string> show(const LocalNotificationRequest& request) {
    std::string why;
    if (!connect(why)) return why;
    const bool markup = serviceRendersMarkup();
    // The service shows the new one in the old one's place.
    std::uint32_t replaces = 0;
    if (auto it = findShown(request.identifier); it != shown_.end()) replaces = it->serverId;

    // The bus carries only well-formed UTF-8; a stray byte would lose the
    // whole notification.
    const std::string summary = repairedUtf8(request.content.title);
    std::string body = repairedUtf8(request.content.body);
    // A server that renders markup would read "<" and "&" in a survey's text
    // as tags and entities: an unbalanced one can blank the whole body, and
    // a link would become clickable. The text is shown as written instead.
    if (markup) body = escapedMarkup(body);
    const std::string category = repairedUtf8(request.content.categoryIdentifier);

    sd_bus_message* raw = nullptr;
    // Builds Notify(app_name, replaces_id, app_icon "", summary, body, actions, hints,
    // expire_timeout). Actions are key/label pairs, hence the count of 2 strings. The hints carry
    // the category only when it is non-empty. A timeout of -1 leaves expiry to the server.
    int r = sd_bus_message_new_method_call(bus_, &raw, kNotificationsService, kObject, kInterface, "Notify");
    Message call(raw);
    if (r >= 0) r = sd_bus_message_append(raw, "susss", kAppName, replaces, "", summary.c_str(), body.c_str());
    if (r >= 0) r = sd_bus_message_append(raw, "as", 2, NotificationResponse::kDefaultAction, kOpenActionLabel);
    if (r >= 0) r = sd_bus_message_open_container(raw, 'a', "{sv}");
    if (r >= 0 && !category.empty()) r = sd_bus_message_append(raw, "{sv}", "category", "s", category.c_str());
    if (r >= 0) r = sd_bus_message_close_container(raw);
    if (r >= 0) r = sd_bus_message_append(raw, "i", -1);
    if (r < 0) return "the notification could not be built (" + errnoText(r) + ")";

    CallError error;
    sd_bus_message* reply = nullptr;
    // A timeout of 0 takes the default set in connect().
    r = sd_bus_call(bus_, raw, 0, &error.error, &reply);
    Message answer(reply);
    std::uint32_t serverId = 0;
    if (r >= 0) r = sd_bus_message_read(reply, "u", &serverId);
    if (r < 0) {
      std::string text = "the notification service refused it (" + callErrorText(error.error, r) + ")";
      dropIfDisconnected();
      return text;
    }
    // Drops the entry being replaced and any entry whose server id the service has handed out
    // again.
    std::erase_if(shown_, [&](const Shown& s) { return s.identifier == request.identifier || s.serverId == serverId; });
    shown_.push_back({request.identifier, serverId, request.content, clock_->now()});
    return std::nullopt;
  }

  // Only the job of the latest scheduling shows anything. Its completion already ran at
  // scheduling, so failures can only be reported.
  void fire(const std::string& identifier, std::uint64_t generation) {
    auto it = pending_.find(identifier);
    if (it == pending_.end() || it->second.generation != generation) return;
    const LocalNotificationRequest request = std::move(it->second.request);
    pending_.erase(it);
    if (auto error = show(request))
      reportPlatformError("survey notification " + identifier + " was not shown: " + *error);
  }

  std::vector<Shown>::iterator findShown(const std::string& identifier) {
    return std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.identifier == identifier; });
  }
  std::vector<Shown>::iterator findShown(std::uint32_t serverId) {
    return std::find_if(shown_.begin(), shown_.end(), [&](const Shown& s) { return s.serverId == serverId; });
  }

  // A signal that cannot be read is ignored.
  static int onActionInvoked(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::uint32_t serverId = 0;
    const char* action = nullptr;
    if (sd_bus_message_read(m, "us", &serverId, &action) < 0 || !action) return 0;
    static_cast<Impl*>(userdata)->actionInvoked(serverId, action);
    return 0;
  }

  // Every close reason, expired or dismissed alike, removes the entry.
  static int onClosed(sd_bus_message* m, void* userdata, sd_bus_error*) {
    std::uint32_t serverId = 0;
    std::uint32_t reason = 0;
    if (sd_bus_message_read(m, "uu", &serverId, &reason) < 0) return 0;
    auto& shown = static_cast<Impl*>(userdata)->shown_;
    std::erase_if(shown, [&](const Shown& s) { return s.serverId == serverId; });
    return 0;
  }

  // Clicks on ids not in shown_ are ignored. The handler is copied under the lock and called on
  // the main queue, never with the lock held. The action is whatever key the service sent.
  void actionInvoked(std::uint32_t serverId, const std::string& action) {
    auto it = findShown(serverId);
    if (it == shown_.end()) return;  // another program's, or one we took off
    std::function<void(const NotificationResponse&)> handler;
    {
      std::lock_guard<std::mutex> lock(handlerMutex_);
      handler = handler_;
    }
    if (!handler) return;
    NotificationResponse response{it->identifier, it->content, action};
    dispatch_->mainQueue()->async(
        [handler = std::move(handler), response = std::move(response)] { handler(response); });
  }

  const std::shared_ptr<IClock> clock_;
  const std::shared_ptr<IDispatch> dispatch_;
  const std::shared_ptr<ISerialQueue> queue_;
  const std::shared_ptr<Mailbox> mailbox_;
  std::thread thread_;

  std::mutex handlerMutex_;
  std::function<void(const NotificationResponse&)> handler_;  // GUARDED_BY(handlerMutex_)

  // Owned by the bus thread.
  sd_bus* bus_ = nullptr;
  std::map<std::string, Pending> pending_;
  std::vector<Shown> shown_;  // in the order shown
  std::uint64_t nextGeneration_ = 0;
};

DbusNotificationCenter::DbusNotificationCenter(std::shared_ptr<IClock> clock, std::shared_ptr<IDispatch> dispatch)
    : impl_(std::make_unique<Impl>(std::move(clock), std::move(dispatch))) {}

DbusNotificationCenter::~DbusNotificationCenter() = default;

// The raw pointer stays valid for every job, since the destructor joins the thread that runs them.
void DbusNotificationCenter::add(LocalNotificationRequest request,
                                 std::function<void(std::optional<std::string>)> completion) {
  impl_->post([impl = impl_.get(), request = std::move(request), completion = std::move(completion)]() mutable {
    impl->schedule(std::move(request), std::move(completion));
  });
}

void DbusNotificationCenter::removeDeliveredNotifications(const std::vector<std::string>& identifiers) {
  impl_->post([impl = impl_.get(), identifiers] { impl->remove(identifiers); });
}

// The list is taken on the bus thread and delivered on the serial queue.
void DbusNotificationCenter::getDeliveredNotifications(
    std::function<void(std::vector<DeliveredNotification>)> completion) {
  impl_->post([impl = impl_.get(), completion = std::move(completion)] {
    impl->complete([completion, delivered = impl->delivered()] { completion(delivered); });
  });
}

// No prompt is involved: an answering service means authorized, anything else notDetermined, never
// denied.
void DbusNotificationCenter::getAuthorizationStatus(std::function<void(NotificationAuthorization)> completion) {
  impl_->post([impl = impl_.get(), completion = std::move(completion)] {
    std::string why;
    const auto status =
        impl->serviceAnswers(why) ? NotificationAuthorization::authorized : NotificationAuthorization::notDetermined;
    impl->complete([completion, status] { completion(status); });
  });
}

// Grants exactly when a service answers, and gives the reason otherwise.
void DbusNotificationCenter::requestAuthorization(std::function<void(bool, std::optional<std::string>)> completion) {
  impl_->post([impl = impl_.get(), completion = std::move(completion)] {
    std::string why;
    const bool granted = impl->serviceAnswers(why);
    std::optional<std::string> error;
    if (!granted) error = why;
    impl->complete([completion, granted, error] { completion(granted, error); });
  });
}

void DbusNotificationCenter::setResponseHandler(std::function<void(const NotificationResponse&)> handler) {
  impl_->setHandler(std::move(handler));
}

// Takes the name and keeps nothing; a category reaches the service only as the hint show() sends
// with each notification.
void DbusNotificationCenter::registerCategory(const std::string&) {}

}  // namespace murro
