/*
 * Turns a tap on one of the SDK's survey notifications into its effects, whether the tap arrives
 * through the host's delegate call or straight from the platform. Both entry points go through
 * receive, which ignores other categories and then asks isNewTap whether the same response
 * identifier was already heard from the other source. A deque of unpaired taps, guarded by
 * tapsMutex_, holds each tap until its twin arrives or it ages out. A new tap reaches
 * handleNotificationClick, which reads the survey URL and id from userInfo, tells the delegate,
 * opens the page when the redirect handler is the default, and records the click in both
 * recorders.
 */
#include "surveys/NotificationReceiver.h"

#include <algorithm>
#include <cctype>
#include <cstring>

#include "app/AppClock.h"
#include "diagnostics/Tracer.h"
#include "surveys/NotificationSender.h"

namespace murro {
namespace {

constexpr const char* kClickFunction = "redirectOrCallback(application:userInfo:eventDetails:)";
constexpr const char* kDefaultRedirectHandler = "tavlo";
// A host that forwards every tap passes it on within moments of the
// platform; a tapped notification leaves the screen, so the same survey is
// not tapped again that soon.
constexpr auto kSameTapWindow = std::chrono::seconds(60);
// Taps only one source ever brings are forgotten past this many.
constexpr std::size_t kMostUnpairedTaps = 64;

}  // namespace

NotificationReceiver::NotificationReceiver(std::shared_ptr<IWebPageRedirector> redirector,
                                           std::shared_ptr<MurroNotificationDelegate> delegate,
                                           std::shared_ptr<IHttpRequestHelper> httpRequestHelper,
                                           std::shared_ptr<ISdkEventRecorder> eventRecorder,
                                           std::shared_ptr<ISurveyNotificationEventRecorder> notificationEventRecorder,
                                           std::shared_ptr<IUIApplication> application)
    : redirector_(std::move(redirector)),
      delegate_(std::move(delegate)),
      httpRequestHelper_(std::move(httpRequestHelper)),
      eventRecorder_(std::move(eventRecorder)),
      notificationEventRecorder_(std::move(notificationEventRecorder)),
      application_(std::move(application)) {}

// Empty text, a colon at index 0, or a scheme whose first character is not a letter fails. "a+b:x"
// passes and "1a:x" fails on its first character; "ab:" alone passes, since nothing is required
// after the colon.
bool NotificationReceiver::isParsableUrl(const std::string& text) {
  const auto colon = text.find(':');
  if (colon == std::string::npos || colon == 0 || !std::isalpha(static_cast<unsigned char>(text[0]))) return false;
  for (std::size_t i = 1; i < colon; ++i) {
    const char c = text[i];
    if (!std::isalnum(static_cast<unsigned char>(c)) && c != '+' && c != '-' && c != '.') return false;
  }
  for (std::size_t i = 0; i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c <= 0x20 || c >= 0x7F || std::strchr("\"<>\\^`{|}", c)) return false;
    if (c == '%' && (i + 2 >= text.size() || !std::isxdigit(static_cast<unsigned char>(text[i + 1])) ||
                     !std::isxdigit(static_cast<unsigned char>(text[i + 2])))) {
      return false;
    }
  }
  return true;
}

bool NotificationReceiver::userNotificationCenterDidReceive(const NotificationResponse& response,
                                                            const std::function<void()>& completionHandler) {
  // Host taps carry a completion handler; receive calls it for every SDK notification, repeated
  // taps included.
  return receive(response, completionHandler, TapSource::host);
}

void NotificationReceiver::platformDidReceive(const NotificationResponse& response) {
  // No completion handler is passed and the result is dropped, since the platform path has no
  // caller to answer.
  receive(response, nullptr, TapSource::platform);
}

bool NotificationReceiver::isNewTap(const std::string& identifier, TapSource source) {
  // The time is read before the lock, so the pruning and the stored timestamp use one instant.
  const Date now = AppClock::now();
  std::lock_guard<std::mutex> lock(tapsMutex_);
  // A clock set back makes a tap look younger than it is: it goes too.
  std::erase_if(unpairedTaps_, [&](const HeardTap& t) { return t.at > now || now - t.at > kSameTapWindow; });
  // Only a tap from the other source pairs off; a second tap with the same identifier from the
  // same source is stored again and counts as new. Example: host "s1" at 0 s is stored; platform
  // "s1" at 30 s finds it, erases it and returns false; had it come at 70 s, pruning would already
  // have removed the host entry and it would be handled again.
  const auto other = std::find_if(unpairedTaps_.begin(), unpairedTaps_.end(),
                                  [&](const HeardTap& t) { return t.identifier == identifier && t.source != source; });
  if (other != unpairedTaps_.end()) {
    unpairedTaps_.erase(other);
    return false;
  }
  // Dropping the oldest entry keeps the deque at kMostUnpairedTaps at most; the dropped tap's
  // twin, if it comes later, is then handled a second time.
  if (unpairedTaps_.size() >= kMostUnpairedTaps) unpairedTaps_.pop_front();
  unpairedTaps_.push_back({identifier, source, now});
  return true;
}

bool NotificationReceiver::receive(const NotificationResponse& response, const std::function<void()>& completionHandler,
                                   TapSource source) {
  // The category is checked before isNewTap, so the host's own notifications never enter the
  // unpaired list.
  if (response.content.categoryIdentifier != kSurveyNotificationCategory) {
    MURRO_TRACE("userNotificationCenter(_:didReceive:withCompletionHandler:)",
                "Received non-Tavlo notification. Ignoring.");
    return false;
  }
  if (isNewTap(response.identifier, source)) {
    MURRO_TRACE("userNotificationCenter(_:didReceive:withCompletionHandler:)", "Handling Tavlo notification.");
    // Every new tap, from either source, is recorded with the same notify_api detail;
    // handleNotificationClick adds survey_id to it.
    handleNotificationClick(response.content, EventDetails{{"notify_api", PlistValue(std::string("post10"))}});
  } else {
    MURRO_TRACE("userNotificationCenter(_:didReceive:withCompletionHandler:)",
                "Tavlo notification already handled from the other source.");
  }
  // Reached for new and repeated SDK taps alike, so a non-null handler is called once per call.
  if (completionHandler) completionHandler();
  return true;
}

bool NotificationReceiver::userNotificationCenterWillPresent(
    const LocalNotificationContent& content,
    const std::function<void(TavloNotificationPresentation)>& completionHandler) {
  if (content.categoryIdentifier != kSurveyNotificationCategory) {
    MURRO_TRACE("userNotificationCenter(_:willPresent:withCompletionHandler:)",
                "Received non-Tavlo notification while app was in foreground. Ignoring.");
    return false;
  }
  MURRO_TRACE("userNotificationCenter(_:willPresent:withCompletionHandler:)",
              "Received Tavlo notification while app was in foreground. Displaying to user in notification tray.");
  // A foreground presentation is neither deduplicated nor recorded; only the alert option is
  // passed back.
  if (completionHandler) completionHandler(TavloNotificationPresentation::alert);
  return true;
}

void NotificationReceiver::handleNotificationClick(const LocalNotificationContent& content, EventDetails eventDetails) {
  const auto& userInfo = content.userInfo;
  const auto urlEntry = userInfo.find("survey_url");
  // Any missing or unusable field returns before the delegate, the redirect or either recorder
  // runs, so a malformed payload leaves nothing but the error trace.
  if (urlEntry == userInfo.end()) {
    MURRO_TRACE_ERROR("getSurveyUrl(fromUserInfo:)",
                      "Unable to obtain surveyUrl from notification userInfo dictionary.");
    return;
  }
  const std::string& url = urlEntry->second;
  if (!isParsableUrl(url)) {
    MURRO_TRACE_ERROR("getSurveyUrl(fromUserInfo:)", "Unable to create url from urlString: " + url);
    return;
  }
  const auto idEntry = userInfo.find("survey_id");
  if (idEntry == userInfo.end()) {
    MURRO_TRACE_ERROR("getSurveyId(fromUserInfo:)", "Unable to obtain surveyId from notification userInfo dictionary.");
    return;
  }
  const std::string& surveyId = idEntry->second;
  MURRO_TRACE(kClickFunction, "Survey Notification Clicked. Url is " + url + ".");
  // The delegate hears the click before the redirect opens the page.
  if (delegate_) {
    MURRO_TRACE("fireNotificationClicked(url:surveyId:)", "Firing notification clicked callback.");
    delegate_->notificationClicked(NotificationClickData(url, surveyId));
  }
  const auto handler = userInfo.find("tavlo:notificationRedirectHandler");
  // Any value other than the default, an empty one included, leaves opening the URL to the host;
  // the click is still recorded below.
  const std::string redirectHandler = handler == userInfo.end() ? kDefaultRedirectHandler : handler->second;
  if (redirectHandler == kDefaultRedirectHandler) {
    MURRO_TRACE(kClickFunction, "Tavlo Redirecting user.");
    redirector_->redirect(application_, url);
  }
  // This overwrites any survey_id already in the details; the same id goes to the metrics recorder
  // together with the current time.
  eventDetails["survey_id"] = PlistValue(surveyId);
  eventRecorder_->write(EventType::notificationReceived, std::move(eventDetails));
  notificationEventRecorder_->write(
      SurveyNotificationEvent(EventType::notificationReceived, AppClock::now(), surveyId));
}

}  // namespace murro
