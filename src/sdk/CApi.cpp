// The C interface over the facade. Nothing thrown inside reaches the caller,
// every pointer and text from outside is checked before use, and texts
// handed out are malloc'ed copies the caller frees.
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <memory>
#include <new>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "base/Utf8.h"
#include "murropellik/Tavlo.h"
#include "murropellik/murropellik.h"
#include "platform/HostLog.h"

namespace {

using murro::MurroNotificationDelegate;
using murro::Tavlo;

// The C callbacks behind the facade's delegate.
class CallbackDelegate final : public MurroNotificationDelegate {
 public:
  // Keeps its own copy of the callback table, so the caller's struct need not outlive the call
  // that passed it.
  explicit CallbackDelegate(const murro_notification_callbacks& callbacks) : callbacks_(callbacks) {}
  // Each callback may be NULL and is then skipped. The two texts point into the click data and
  // hold only while the callback runs.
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

// A NULL table passes a null delegate on to the facade instead of an adapter.
std::shared_ptr<MurroNotificationDelegate> delegateFor(const murro_notification_callbacks* callbacks) {
  if (!callbacks) return nullptr;
  return std::make_shared<CallbackDelegate>(*callbacks);
}

// A text from the caller: present, bounded (looked at no further than the
// limit, so an unterminated buffer is not read past it) and UTF-8.
murro_status readText(const char* text, std::string& out) {
  if (!text) return MURRO_ERR_NULL_ARGUMENT;
  // Searches one byte past the limit. A text of exactly MURRO_MAX_TEXT bytes is accepted, with its
  // terminator at the last byte searched. One byte longer finds no terminator and is refused.
  const void* end = std::memchr(text, '\0', MURRO_MAX_TEXT + 1);
  if (!end) return MURRO_ERR_TOO_LONG;
  const std::string_view view(text, static_cast<std::size_t>(static_cast<const char*>(end) - text));
  // The view stops before the terminator, so only the text's own bytes are checked. `out` is
  // untouched on every refusal.
  if (!murro::isWellFormedUtf8(view)) return MURRO_ERR_INVALID_UTF8;
  out.assign(view);
  return MURRO_OK;
}

// A copy of `text` the caller frees with std::free (never NULL when it returns).
char* copyOut(const std::string& text) {
  char* copy = static_cast<char*>(std::malloc(text.size() + 1));
  // A failed allocation is thrown, not returned, so callers inside guarded report it as
  // MURRO_ERR_INTERNAL.
  if (!copy) throw std::bad_alloc();
  std::memcpy(copy, text.c_str(), text.size() + 1);
  return copy;
}

// A NULL destination is refused before anything is allocated, so nothing leaks.
murro_status handOut(const std::string& text, char** out) {
  if (!out) return MURRO_ERR_NULL_ARGUMENT;
  *out = copyOut(text);
  return MURRO_OK;
}

// The C view of surveys: either pointing into the C++ values (for a
// callback, valid while they live) or owning malloc'ed copies (handed out).
void describe(const murro::TavloSurvey& from, murro_survey& to,
              const std::function<const char*(const std::string&)>& text) {
  // The text function decides ownership: returning c_str() borrows, returning copyOut allocates,
  // and release pairs only with the latter.
  to.survey_id = text(from.surveyId());
  // Three states: -1 when availability is unknown, else 1 or 0, so a C reader can tell absence
  // from false.
  to.survey_available = from.surveyAvailable() ? (*from.surveyAvailable() ? 1 : 0) : -1;
  to.survey_description = text(from.surveyDescription());
  to.survey_url = text(from.surveyUrl());
  to.survey_title = text(from.surveyTitle());
  to.project_id = text(from.projectId());
  to.length_of_interview = from.lengthOfInterview();
  to.third_party_user_id = text(from.thirdPartyUserId());
  // Each optional number becomes a has_ flag plus a value that is 0 when absent. Readers check the
  // flag first, since 0 may also be a real value.
  to.has_invite_expiration_utc_ms = from.inviteExpirationUtcMs().has_value();
  to.invite_expiration_utc_ms = from.inviteExpirationUtcMs().value_or(0);
  to.has_priority = from.priority().has_value();
  to.priority = from.priority().value_or(0);
  to.has_expiration_date_utc_ms = from.expirationDateUtcMs().has_value();
  to.expiration_date_utc_ms = from.expirationDateUtcMs().value_or(0);
  // The only text that may be NULL: an absent timestamp gives a null pointer rather than an empty
  // string.
  to.viewed_timestamp_utc = from.viewedTimestampUtc() ? text(*from.viewedTimestampUtc()) : nullptr;
}

// Frees every text of one survey. NULL entries, from calloc or an absent timestamp, are no-ops for
// std::free.
void release(murro_survey& survey) {
  for (const char* text : {survey.survey_id, survey.survey_description, survey.survey_url, survey.survey_title,
                           survey.project_id, survey.third_party_user_id, survey.viewed_timestamp_utc})
    std::free(const_cast<char*>(text));
  // Zeroing afterwards means a second release frees only null pointers.
  survey = murro_survey{};
}

class CallbackSurveyListener final : public murro::TavloSurveyDownloadDelegate {
 public:
  CallbackSurveyListener(murro_new_survey_callback callback, void* userData)
      : callback_(callback), userData_(userData) {}
  void handleNewSurvey(const std::vector<murro::TavloSurvey>& surveys) override {
    // The C views borrow from `surveys`, so their texts are valid only while the callback runs. A
    // receiver must copy what it keeps.
    std::vector<murro_survey> view(surveys.size());
    for (std::size_t i = 0; i < surveys.size(); ++i)
      describe(surveys[i], view[i], [](const std::string& s) { return s.c_str(); });
    // Still called when `surveys` is empty, with a count of 0.
    callback_(userData_, view.data(), view.size());
  }

 private:
  const murro_new_survey_callback callback_;
  void* const userData_;
};

// A notification from the caller, every text and pair checked.
murro_status readNotification(const murro_notification* in, murro::TavloNotification& out) {
  if (!in) return MURRO_ERR_NULL_ARGUMENT;
  // All four texts are required. The first failure returns its status and leaves `out` partly
  // filled.
  for (auto [text, field] :
       {std::pair{in->identifier, &out.identifier}, std::pair{in->category_identifier, &out.categoryIdentifier},
        std::pair{in->title, &out.title}, std::pair{in->body, &out.body}})
    if (auto s = readText(text, *field); s != MURRO_OK) return s;
  // The count is checked before any pointer is read, so an oversized count is refused without
  // touching the arrays.
  if (in->user_info_count > MURRO_MAX_USER_INFO) return MURRO_ERR_TOO_LONG;
  // A count of 0 allows both arrays to be NULL.
  if (in->user_info_count > 0 && (!in->user_info_keys || !in->user_info_values)) return MURRO_ERR_NULL_ARGUMENT;
  for (std::size_t i = 0; i < in->user_info_count; ++i) {
    std::string key;
    std::string value;
    if (auto s = readText(in->user_info_keys[i], key); s != MURRO_OK) return s;
    if (auto s = readText(in->user_info_values[i], value); s != MURRO_OK) return s;
    // A repeated key keeps the value of its last occurrence.
    out.userInfo[key] = value;
  }
  return MURRO_OK;
}

// Each entry point below runs its body here, so nothing thrown crosses the C boundary. A
// third-party id error maps to a character or length code; anything else maps to
// MURRO_ERR_INTERNAL.
template <class F>
murro_status guarded(F&& f) noexcept {
  try {
    return f();
  } catch (const murro::ThirdPartyUserIdError& e) {
    // Any kind other than invalid characters is reported as MURRO_ERR_TOO_LONG.
    return e.kind() == murro::ThirdPartyUserIdError::Kind::ThirdPartyUserIdHasInvalidCharacters
               ? MURRO_ERR_INVALID_CHARACTER
               : MURRO_ERR_TOO_LONG;
  } catch (...) {
    return MURRO_ERR_INTERNAL;
  }
}

// Hands out what `read` gives as one malloc'ed array of owned copies.
template <class Read>
murro_status handOutSurveys(Read&& read, murro_survey** surveys, size_t* count) {
  // Checked before the outputs are reset, since either may be NULL. After the reset, every later
  // failure leaves NULL and 0.
  if (!surveys || !count) return MURRO_ERR_NULL_ARGUMENT;
  *surveys = nullptr;
  *count = 0;
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    const std::vector<murro::TavloSurvey> stored = read();
    // An empty result succeeds with NULL and 0 and allocates nothing. Passing that NULL to
    // murro_free_surveys is a no-op.
    if (stored.empty()) return MURRO_OK;
    // calloc zeroes every entry, so entries not yet described hold only null pointers and can be
    // released like the rest.
    auto* out = static_cast<murro_survey*>(std::calloc(stored.size(), sizeof(murro_survey)));
    if (!out) return MURRO_ERR_INTERNAL;
    std::size_t filled = 0;
    try {
      // Passing copyOut as the text function makes every string in the array an owned copy.
      for (; filled < stored.size(); ++filled) describe(stored[filled], out[filled], copyOut);
    } catch (...) {
      // The half-described survey's copies are freed with the rest.
      murro_free_surveys(out, filled + 1);
      // Rethrown so guarded reports MURRO_ERR_INTERNAL while the outputs stay NULL and 0.
      throw;
    }
    *surveys = out;
    *count = stored.size();
    return MURRO_OK;
  });
}

}  // namespace

extern "C" {

// The refusal reason is logged, not returned. murro_use_sandbox_for_app hands it back instead.
murro_status murro_use_sandbox(const char* sandbox_directory) {
  return guarded([&] {
    std::string dir;
    if (auto s = readText(sandbox_directory, dir); s != MURRO_OK) return s;
    if (auto error = Tavlo::useSandbox(dir)) {
      // The C host hears only the code; the reason goes where every refusal
      // of the SDK's is told.
      const std::string line = "MurroPellikLib: sandbox refused: " + *error;
      // When no host log takes the line, it goes to stderr so the reason is not lost.
      if (!murro::routeHostLog(murro::LogLevel::warning, line)) std::fprintf(stderr, "%s\n", line.c_str());
      return MURRO_ERR_REFUSED;
    }
    return MURRO_OK;
  });
}

murro_status murro_use_sandbox_for_app(const char* sandbox_directory, const char* app_id, const char* app_version,
                                       char** error_out) {
  return guarded([&] {
    std::string dir;
    std::string id;
    std::string version;
    // The three texts are read in order, and the first bad one ends the call before the facade is
    // touched.
    for (auto [text, field] :
         {std::pair{sandbox_directory, &dir}, std::pair{app_id, &id}, std::pair{app_version, &version}})
      if (auto s = readText(text, *field); s != MURRO_OK) return s;
    if (auto error = Tavlo::useSandbox(dir, id, version)) {
      // The reason is handed out only when error_out is given. The caller frees it with
      // murro_free_string.
      if (error_out) handOut(*error, error_out);
      return MURRO_ERR_REFUSED;
    }
    return MURRO_OK;
  });
}

// The gpsd address is optional: NULL leaves it empty, while a given address must still pass
// readText.
murro_status murro_use_location_source(const char* source, const char* gpsd_address, char** error_out) {
  return guarded([&] {
    std::string kind;
    std::string address;
    if (auto s = readText(source, kind); s != MURRO_OK) return s;
    if (gpsd_address)
      if (auto s = readText(gpsd_address, address); s != MURRO_OK) return s;
    if (auto error = Tavlo::useLocationSource(kind, address)) {
      if (error_out) handOut(*error, error_out);
      return MURRO_ERR_REFUSED;
    }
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

// The sandbox check comes first, so without a sandbox the call is refused even when start_code is
// NULL.
murro_status murro_start(const murro_notification_callbacks* callbacks, int send_notifications, int* start_code) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    if (!start_code) return MURRO_ERR_NULL_ARGUMENT;
    *start_code = Tavlo::start(delegateFor(callbacks), send_notifications != 0);
    return MURRO_OK;
  });
}

murro_status murro_restore(const murro_notification_callbacks* callbacks, int send_notifications, int* start_code) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    if (!start_code) return MURRO_ERR_NULL_ARGUMENT;
    *start_code = Tavlo::restore(delegateFor(callbacks), send_notifications != 0);
    return MURRO_OK;
  });
}

murro_status murro_stop(void) {
  return guarded([] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    Tavlo::stop();
    return MURRO_OK;
  });
}

// Unlike murro_start and murro_restore, it gives no start code back.
murro_status murro_user_opt_in(const murro_notification_callbacks* callbacks, int send_notifications) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    Tavlo::userOptIn(delegateFor(callbacks), send_notifications != 0);
    return MURRO_OK;
  });
}

murro_status murro_user_opt_out(void) {
  return guarded([] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    Tavlo::userOptOut();
    return MURRO_OK;
  });
}

murro_status murro_is_user_opted_out(int* opted_out) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    if (!opted_out) return MURRO_ERR_NULL_ARGUMENT;
    *opted_out = Tavlo::isUserOptedOut() ? 1 : 0;
    return MURRO_OK;
  });
}

// A leftover report from the facade is handed out as text. It makes the status MURRO_ERR_INTERNAL,
// not MURRO_ERR_REFUSED.
murro_status murro_erase_all_data(char** error_out) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    if (auto left = Tavlo::eraseAllData()) {
      if (error_out) handOut(*left, error_out);
      return MURRO_ERR_INTERNAL;
    }
    return MURRO_OK;
  });
}

murro_status murro_pass_third_party_user_id(const char* id) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    std::string text;
    if (auto s = readText(id, text); s != MURRO_OK) return s;
    // Should this throw ThirdPartyUserIdError, guarded reports MURRO_ERR_INVALID_CHARACTER or
    // MURRO_ERR_TOO_LONG.
    Tavlo::passThirdPartyUserId(text);
    return MURRO_OK;
  });
}

murro_status murro_enable_survey_notifications(int enabled) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    // Any nonzero value enables; zero disables.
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
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    if (!enabled) return MURRO_ERR_NULL_ARGUMENT;
    *enabled = Tavlo::areSurveyNotificationsEnabled() ? 1 : 0;
    return MURRO_OK;
  });
}

murro_status murro_pass_demographic_data(const murro_demographic_data* data) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    if (!data) return MURRO_ERR_NULL_ARGUMENT;
    std::string gender;
    std::string maritalStatus;
    std::string ethnicity;
    // All three texts are required. Age, income and birth year are passed through as given.
    for (auto [text, field] : {std::pair{data->gender, &gender}, std::pair{data->marital_status, &maritalStatus},
                               std::pair{data->ethnicity, &ethnicity}})
      if (auto s = readText(text, *field); s != MURRO_OK) return s;
    Tavlo::passDemographicData(
        murro::DemographicData(gender, data->age, maritalStatus, data->income, ethnicity, data->birth_year));
    return MURRO_OK;
  });
}

// Needs no sandbox. A NULL callback is refused, and each call registers a new listener object.
murro_status murro_add_new_survey_listener(murro_new_survey_callback callback, void* user_data) {
  return guarded([&] {
    if (!callback) return MURRO_ERR_NULL_ARGUMENT;
    Tavlo::addNewSurveyListener(std::make_shared<CallbackSurveyListener>(callback, user_data));
    return MURRO_OK;
  });
}

murro_status murro_previously_downloaded_surveys(murro_survey** surveys, size_t* count) {
  return handOutSurveys([] { return Tavlo::getPreviouslyDownloadedSurveys(); }, surveys, count);
}

murro_status murro_surveys_in_state(int state, murro_survey** surveys, size_t* count) {
  // Checked before anything is handed out: a binding may pass any integer.
  if (state != MURRO_SURVEY_NEW && state != MURRO_SURVEY_OLD) {
    if (surveys) *surveys = nullptr;
    if (count) *count = 0;
    return MURRO_ERR_REFUSED;
  }
  // MURRO_SURVEY_NEW maps to the facade's fresh state and MURRO_SURVEY_OLD to old. Other values
  // were refused above.
  const auto wanted = state == MURRO_SURVEY_OLD ? murro::TavloSurveyState::old : murro::TavloSurveyState::fresh;
  return handOutSurveys([wanted] { return Tavlo::getPreviouslyDownloadedSurveys(wanted); }, surveys, count);
}

murro_status murro_mark_survey_as_old(const char* survey_id) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    std::string id;
    if (auto s = readText(survey_id, id); s != MURRO_OK) return s;
    Tavlo::markSurveyAsOld(id);
    return MURRO_OK;
  });
}

murro_status murro_mark_all_surveys_as_old(void) {
  return guarded([] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    Tavlo::markAllSurveysAsOld();
    return MURRO_OK;
  });
}

// Takes an array from handOutSurveys together with its count. A NULL array is ignored.
void murro_free_surveys(murro_survey* surveys, size_t count) {
  if (!surveys) return;
  for (std::size_t i = 0; i < count; ++i) release(surveys[i]);
  std::free(surveys);
}

murro_status murro_notification_did_receive(const murro_notification* notification, const char* action_identifier,
                                            void (*completion)(void* user_data), void* user_data, int* handled) {
  return guarded([&] {
    // `handled` is checked before the notification, so a missing output is reported first.
    if (!handled) return MURRO_ERR_NULL_ARGUMENT;
    murro::TavloNotificationResponse response;
    if (auto s = readNotification(notification, response.notification); s != MURRO_OK) return s;
    // The action identifier is optional; NULL leaves it empty.
    if (action_identifier)
      if (auto s = readText(action_identifier, response.actionIdentifier); s != MURRO_OK) return s;
    *handled = Tavlo::userNotificationCenterDidReceive(response,
                                                       [completion, user_data] {
                                                         // The completion is optional and gets the caller's
                                                         // user data when the facade invokes the wrapper.
                                                         if (completion) completion(user_data);
                                                       })
                   ? 1
                   : 0;
    return MURRO_OK;
  });
}

murro_status murro_notification_will_present(const murro_notification* notification,
                                             void (*completion)(void* user_data, int show_alert), void* user_data,
                                             int* handled) {
  return guarded([&] {
    if (!handled) return MURRO_ERR_NULL_ARGUMENT;
    murro::TavloNotification parsed;
    if (auto s = readNotification(notification, parsed); s != MURRO_OK) return s;
    *handled = Tavlo::userNotificationCenterWillPresent(parsed,
                                                        [completion, user_data](murro::TavloNotificationPresentation) {
                                                          // The presentation chosen by the facade is ignored:
                                                          // the C completion is always told 1 for show_alert.
                                                          if (completion) completion(user_data, 1);
                                                        })
                   ? 1
                   : 0;
    return MURRO_OK;
  });
}

murro_status murro_sdk_version(char** version) {
  // Needs no sandbox, unlike the two id calls below.
  return guarded([&] { return handOut(Tavlo::sdkVersion(), version); });
}

murro_status murro_user_id(char** user_id) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    // Both ids are handed out as malloc'ed copies freed with murro_free_string.
    return handOut(Tavlo::userId(), user_id);
  });
}

murro_status murro_third_party_id(char** id) {
  return guarded([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    return handOut(Tavlo::thirdPartyId(), id);
  });
}

// Frees any text handed out by this interface. NULL is a no-op, as with std::free.
void murro_free_string(char* text) { std::free(text); }

}  // extern "C"
