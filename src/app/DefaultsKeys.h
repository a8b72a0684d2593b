/*
 * Names every key under which the SDK reads and writes the host's defaults store, and the
 * Info.plist keys it reads from the host bundle. The constants are plain C strings passed straight
 * to the store's lookups, so changing a spelling leaves any value stored under the old key unread.
 */
#pragma once
// Every key the SDK keeps in the host's defaults store, in one place. The
// spellings (including "inital" and "surey") are what installed apps hold.
namespace murro::keys {

// Read by AppIdentity as text; a value of any other type reads as an empty id, as for the next
// key.
inline constexpr const char* kUserId = "tavlo:userId";
inline constexpr const char* kThirdPartyUserId = "tavlo:thirdPartyUserId";
// Read by AppFlags as off unless a boolean true is stored; its setter synchronizes the store at
// once, as for kPermanentlyStopped.
inline constexpr const char* kSdkStarted = "sdkStarted";
inline constexpr const char* kPermanentlyStopped = "permanentlyStopped";
// Read by AppFlags as on unless a boolean false is stored, as is kIsSurveyingEnabled.
inline constexpr const char* kIsUserInUs = "tavlo:is_user_in_us";
inline constexpr const char* kOneDayDisableStartMark = "tavlo:one_day_disable_start_mark";
inline constexpr const char* kIsSurveyingEnabled = "tavlo:is_surveying_enabled";
// Holds a dictionary that completeDemographicDictionary reduces to its six typed fields.
inline constexpr const char* kDemographicData = "tavlo:demographic_data";
inline constexpr const char* kLastGeofenceTriggeredVisit = "last_geofence_triggered_visit";
inline constexpr const char* kInitialConfigDownloadStatus = "tavlo:inital_config_download_status";
inline constexpr const char* kLogDeviceNextFireDate = "tavlo:log_device_next_fire_date";
inline constexpr const char* kConfigurationAlarm = "tavlo:configuration:alarm";
inline constexpr const char* kErrorUploaderAlarm = "tavlo:error_uploader:alarm";
inline constexpr const char* kNotificationSenderAlarm = "tavlo:notification_sender:alarm";
inline constexpr const char* kNotificationUploaderAlarm = "tavlo:notification_uploader:alarm";
inline constexpr const char* kWifiManagerAlarm = "wifimanager:alarm";
inline constexpr const char* kGeofenceRepeatableAlarm = "geofence_repeatable_alarm";
// Uploader alarms are "tavlo:uploader:" + directory + ":alarm".
inline constexpr const char* kUploaderAlarmPrefix = "tavlo:uploader:";
// Joined as prefix, directory, suffix: a directory named events gives
// "tavlo:uploader:events:alarm".
inline constexpr const char* kUploaderAlarmSuffix = ":alarm";
// Repeatable alarms keep their last firing under their key plus this suffix.
inline constexpr const char* kLastFiredSuffix = ":lastFired";
inline constexpr const char* kMurroErrors = "tavlo:murroerrors";
inline constexpr const char* kVisitId = "tavlo:visit_id";
inline constexpr const char* kParentCorrelationId = "tavlo:parent_correlation_id";
inline constexpr const char* kPedometerLastRecorded = "tavlo:pedometer_last_recorded";
inline constexpr const char* kActivityLastRecorded = "tavlo:activity_last_recorded";
inline constexpr const char* kHomePlace = "tavlo:PersonalizedPlacesRepository:home";
inline constexpr const char* kWorkPlace = "tavlo:PersonalizedPlacesRepository:work";
inline constexpr const char* kFirstSurveyDownloadedTime = "tavlo:first_surey_downloaded_Time";
inline constexpr const char* kNumberOfSurveyDownloaded = "tavlo:number_of_survey_downloaded";
inline constexpr const char* kFirstSurveyCreatedTime = "tavlo:first_survey_created_Time";
inline constexpr const char* kNumberOfSurveyCreated = "tavlo:number_of_survey_created";

// Info.plist keys of the host bundle.
inline constexpr const char* kInfoIsDebugMode = "tavlo:isDebugMode";
// Read by HostDevice, as kInfoIsDebugMode is, as off unless the bundle holds a boolean true.
inline constexpr const char* kInfoNeverObfuscate = "tavlo:neverObfuscate";
// Read by AppIdentity as the app version; a non-string value gives an empty version.
inline constexpr const char* kInfoShortVersion = "CFBundleShortVersionString";

}  // namespace murro::keys
