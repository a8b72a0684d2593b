#pragma once
/// @file TavloTypes.h
/// Public types used by the Tavlo facade.
#include <cstdint>
#include <exception>
#include <map>
#include <optional>
#include <string>
#include <utility>
#include <variant>

#include "murropellik/Export.h"

namespace murro {

/// What start and restore return, as the raw integer value.
enum class TavloStartReturnCode : int {
  startedSuccessfully = 0,
  exceptionOccurred = 1,
  configurationNotDownloaded = 2,
  sdkPermanentlyStopped = 3,
  sdkDeactivatedContactTavlo = 4,
  locationPermissionNotPrecise = 7,
  outsideUS = 12,
  unknown = 99,
};

/// Accepts exactly the raw values of the cases above.
MURRO_API std::optional<TavloStartReturnCode> tavloStartReturnCodeFromRaw(int raw);
/// "MurroPellikLib.TavloStartReturnCode.<case>", as refused starts are logged.
MURRO_API std::string qualifiedName(TavloStartReturnCode code);

/// Thrown by Tavlo::passThirdPartyUserId and the test hooks that need a host user id.
class MURRO_API ThirdPartyUserIdError : public std::exception {
 public:
  /// What was wrong with the id.
  enum class Kind {
    ThirdPartyUserIdExceedsMaxLength,      ///< longer than 128 characters or 512 bytes of UTF-8
    EmptyID,                               ///< none was passed where one is needed
    ThirdPartyUserIdHasInvalidCharacters,  ///< not UTF-8, or a control or bidirectional formatting character
  };
  /// An error of this kind.
  explicit ThirdPartyUserIdError(Kind kind) : kind_(kind) {}
  /// What was wrong with the id.
  Kind kind() const { return kind_; }
  /// The kind's English description.
  const char* what() const noexcept override;

 private:
  Kind kind_;
};

/// Demographic data a host may pass about its user.
class MURRO_API DemographicData {
 public:
  /// A value of dictionaryValue(): a text or a whole number.
  using Value = std::variant<std::string, std::int64_t>;

  /// A record with every field given, in the order of the accessors.
  DemographicData(std::string gender, std::int64_t age, std::string maritalStatus, std::int64_t income,
                  std::string ethnicity, std::int64_t birthYear);

  /// As the host words it.
  const std::string& gender() const { return gender_; }
  /// In years.
  std::int64_t age() const { return age_; }
  /// As the host words it.
  const std::string& maritalStatus() const { return maritalStatus_; }
  /// Yearly, in the host's currency unit.
  std::int64_t income() const { return income_; }
  /// As the host words it.
  const std::string& ethnicity() const { return ethnicity_; }
  /// E.g. 1985.
  std::int64_t birthYear() const { return birthYear_; }

  /// Keys "gender", "age", "marital_status", "income", "ethnicity", "birthYear".
  std::map<std::string, Value> dictionaryValue() const;
  /// Stores the dictionary under "tavlo:demographic_data" and flushes.
  void save() const;
  /// The record save() stored; empty when there is none or it is damaged.
  static std::optional<DemographicData> loadFromUserDefaults();

 private:
  std::string gender_;
  std::int64_t age_;
  std::string maritalStatus_;
  std::int64_t income_;
  std::string ethnicity_;
  std::int64_t birthYear_;
};

/// The survey notification the user tapped: the survey's page and its id.
class MURRO_API NotificationClickData {
 public:
  /// Click data for this page and survey.
  NotificationClickData(std::string url, std::string surveyId) : url_(std::move(url)), surveyId_(std::move(surveyId)) {}
  /// The survey's web page.
  const std::string& url() const { return url_; }
  /// The service's id of the survey.
  const std::string& surveyId() const { return surveyId_; }

 private:
  std::string url_;
  std::string surveyId_;
};

/// Implemented by a host that wants to hear about the SDK's survey
/// notifications. Called on SDK or platform threads, never while the host's
/// own call into the SDK is on the stack.
class MURRO_API MurroNotificationDelegate {
 public:
  virtual ~MurroNotificationDelegate() = default;
  /// The user tapped a survey notification.
  virtual void notificationClicked(const NotificationClickData& clickData) = 0;
  /// A survey notification has been scheduled.
  virtual void notificationSent() = 0;
  /// The shown notification of one survey is about to be taken away.
  virtual void notificationsWillBeRemoved() = 0;
};

/// A notification as the host's notification system hands it over, for hosts
/// that receive every notification themselves and pass the SDK's on.
struct MURRO_API TavloNotification {
  std::string identifier;                       ///< the request's identifier
  std::string categoryIdentifier;               ///< the category it was posted with
  std::string title;                            ///< the shown title
  std::string body;                             ///< the shown text
  std::map<std::string, std::string> userInfo;  ///< the values it was posted with
};

/// What the user did with a notification.
struct MURRO_API TavloNotificationResponse {
  TavloNotification notification;            ///< the notification acted on
  std::string actionIdentifier = "default";  ///< "default": the notification itself was tapped
};

/// How a notification that arrives while the host is in the foreground is shown.
enum class TavloNotificationPresentation {
  alert,  ///< show it as a banner or alert
};

}  // namespace murro
