// The C interface over the facade. Nothing thrown inside reaches the caller,
// every pointer and text from outside is checked before use, and texts
// handed out are malloc'ed copies the caller frees.
#include <cstdlib>
#include <cstring>
#include <memory>
#include <string>
#include <string_view>

#include "murropellik/Tavlo.h"
#include "murropellik/murropellik.h"
#include "platform/Utf8.h"

namespace {

using murro::MurroNotificationDelegate;
using murro::Tavlo;

// The C callbacks behind the facade's delegate.
class CallbackDelegate final : public MurroNotificationDelegate {
 public:
  explicit CallbackDelegate(const murro_notification_callbacks& callbacks) : callbacks_(callbacks) {}
  void notificationClicked(const murro::NotificationClickData& data) override {
    if (callbacks_.notification_clicked)
      callbacks_.notification_clicked(callbacks_.user_data, data.url().c_str(), data.surveyId().c_str());
  }
  void notificationSent() override {
    if (callbacks_.notification_sent) callbacks_.notification_sent(callbacks_.user_data);
  }
  void notificationsWillBeRemoved() override {
    if (callbacks_.notifications_will_be_removed) callbacks_.notifications_will_be_removed(callbacks_.user_data);
  }

 private:
  const murro_notification_callbacks callbacks_;
};

std::shared_ptr<MurroNotificationDelegate> delegateFor(const murro_notification_callbacks* callbacks) {
  if (!callbacks) return nullptr;
  return std::make_shared<CallbackDelegate>(*callbacks);
}

// A text from the caller: present, bounded (looked at no further than the
// limit, so an unterminated buffer is not read past it) and UTF-8.
murro_status readText(const char* text, std::string& out) {
  if (!text) return MURRO_ERR_NULL_ARGUMENT;
  const void* end = std::memchr(text, '\0', MURRO_MAX_TEXT + 1);
  if (!end) return MURRO_ERR_TOO_LONG;
  const std::string_view view(text, static_cast<std::size_t>(static_cast<const char*>(end) - text));
  if (!murro::isWellFormedUtf8(view)) return MURRO_ERR_INVALID_UTF8;
  out.assign(view);
  return MURRO_OK;
}

murro_status handOut(const std::string& text, char** out) {
  if (!out) return MURRO_ERR_NULL_ARGUMENT;
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  if (!copy) return MURRO_ERR_INTERNAL;
  std::memcpy(copy, text.c_str(), text.size() + 1);
  *out = copy;
  return MURRO_OK;
}

template <class F>
murro_status guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const murro::ThirdPartyUserIdError&) {
    return MURRO_ERR_TOO_LONG;
  } catch (...) {
    return MURRO_ERR_INTERNAL;
  }
}

}  // namespace

extern "C" {

murro_status murro_use_sandbox(const char* sandbox_directory) {
  return guarded([&] {
    std::string dir;
    if (auto s = readText(sandbox_directory, dir); s != MURRO_OK) return s;
    if (dir.empty()) return MURRO_ERR_REFUSED;
    Tavlo::useSandbox(dir);
    return MURRO_OK;
  });
}

murro_status murro_use_deployment(const char* path, char** error_out) {
  return guarded([&] {
    std::string file;
    if (auto s = readText(path, file); s != MURRO_OK) return s;
    if (auto error = Tavlo::useDeployment(file)) {
      if (error_out) handOut(*error, error_out);
      return MURRO_ERR_REFUSED;
    }
    return MURRO_OK;
  });
}

murro_status murro_start(const murro_notification_callbacks* callbacks, int send_notifications, int* start_code) {
  return guarded([&] {
    if (!start_code) return MURRO_ERR_NULL_ARGUMENT;
    *start_code = Tavlo::start(delegateFor(callbacks), send_notifications != 0);
    return MURRO_OK;
  });
}

murro_status murro_restore(const murro_notification_callbacks* callbacks, int send_notifications, int* start_code) {
  return guarded([&] {
    if (!start_code) return MURRO_ERR_NULL_ARGUMENT;
    *start_code = Tavlo::restore(delegateFor(callbacks), send_notifications != 0);
    return MURRO_OK;
  });
}

murro_status murro_stop(void) {
  return guarded([] {
    Tavlo::stop();
    return MURRO_OK;
  });
}

murro_status murro_user_opt_in(const murro_notification_callbacks* callbacks, int send_notifications) {
  return guarded([&] {
    Tavlo::userOptIn(delegateFor(callbacks), send_notifications != 0);
    return MURRO_OK;
  });
}

murro_status murro_user_opt_out(void) {
  return guarded([] {
    Tavlo::userOptOut();
    return MURRO_OK;
  });
}

murro_status murro_is_user_opted_out(int* opted_out) {
  return guarded([&] {
    if (!opted_out) return MURRO_ERR_NULL_ARGUMENT;
    *opted_out = Tavlo::isUserOptedOut() ? 1 : 0;
    return MURRO_OK;
  });
}

murro_status murro_pass_third_party_user_id(const char* id) {
  return guarded([&] {
    std::string text;
    if (auto s = readText(id, text); s != MURRO_OK) return s;
    Tavlo::passThirdPartyUserId(text);
    return MURRO_OK;
  });
}

murro_status murro_enable_survey_notifications(int enabled) {
  return guarded([&] {
    if (enabled) {
      Tavlo::enableSurveyNotifications();
    } else {
      Tavlo::disableSurveyNotifications();
    }
    return MURRO_OK;
  });
}

murro_status murro_are_survey_notifications_enabled(int* enabled) {
  return guarded([&] {
    if (!enabled) return MURRO_ERR_NULL_ARGUMENT;
    *enabled = Tavlo::areSurveyNotificationsEnabled() ? 1 : 0;
    return MURRO_OK;
  });
}

murro_status murro_sdk_version(char** version) {
  return guarded([&] { return handOut(Tavlo::sdkVersion(), version); });
}

murro_status murro_user_id(char** user_id) {
  return guarded([&] { return handOut(Tavlo::userId(), user_id); });
}

murro_status murro_third_party_id(char** id) {
  return guarded([&] { return handOut(Tavlo::thirdPartyId(), id); });
}

void murro_free_string(char* text) { std::free(text); }

}  // extern "C"
