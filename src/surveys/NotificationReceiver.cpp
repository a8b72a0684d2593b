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
  if (response.content.categoryIdentifier != kSurveyNotificationCategory) {
    MURRO_TRACE("userNotificationCenter(_:didReceive:withCompletionHandler:)",
                "Received non-Tavlo notification. Ignoring.");
    return false;
  }
  MURRO_TRACE("userNotificationCenter(_:didReceive:withCompletionHandler:)", "Handling Tavlo notification.");
  handleNotificationClick(response.content, EventDetails{{"notify_api", PlistValue(std::string("post10"))}});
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
  if (completionHandler) completionHandler(TavloNotificationPresentation::alert);
  return true;
}

void NotificationReceiver::handleNotificationClick(const LocalNotificationContent& content, EventDetails eventDetails) {
  const auto& userInfo = content.userInfo;
  const auto urlEntry = userInfo.find("survey_url");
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
  if (delegate_) {
    MURRO_TRACE("fireNotificationClicked(url:surveyId:)", "Firing notification clicked callback.");
    delegate_->notificationClicked(NotificationClickData(url, surveyId));
  }
  const auto handler = userInfo.find("tavlo:notificationRedirectHandler");
  const std::string redirectHandler = handler == userInfo.end() ? kDefaultRedirectHandler : handler->second;
  if (redirectHandler == kDefaultRedirectHandler) {
    MURRO_TRACE(kClickFunction, "Tavlo Redirecting user.");
    redirector_->redirect(application_, url);
  }
  eventDetails["survey_id"] = PlistValue(surveyId);
  eventRecorder_->write(EventType::notificationReceived, std::move(eventDetails));
  notificationEventRecorder_->write(
      SurveyNotificationEvent(EventType::notificationReceived, AppClock::now(), surveyId));
}

}  // namespace murro
