/** @file murropellik.h
 * The SDK's C interface: what a host written in C, or a Swift, Kotlin (JNI),
 * Python or Rust host binding through a C ABI, calls.
 *
 * Every function may be called from any thread and never lets a C++
 * exception out: failures come back as a murro_status. Strings passed in are
 * UTF-8 and NUL-terminated, at most MURRO_MAX_TEXT bytes; strings handed out
 * are UTF-8, owned by the caller and released with murro_free_string. */
#ifndef MURROPELLIK_H
#define MURROPELLIK_H

#include <stddef.h>
#include <stdint.h>

#include "murropellik/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

/** The longest text, in bytes without the NUL, any function takes. */
#define MURRO_MAX_TEXT 65536
/** The most user-info pairs a notification passed in may carry. */
#define MURRO_MAX_USER_INFO 256
/** The longest host user id, in bytes without the NUL (see
 * murro_pass_third_party_user_id). */
#define MURRO_MAX_THIRD_PARTY_USER_ID_BYTES 512

/** What every function returns. */
typedef enum murro_status {
  MURRO_OK = 0,                    /**< done */
  MURRO_ERR_NULL_ARGUMENT = -1,    /**< a required pointer was NULL */
  MURRO_ERR_INVALID_UTF8 = -2,     /**< a text was not well-formed UTF-8 */
  MURRO_ERR_TOO_LONG = -3,         /**< a text (or list) was longer than allowed */
  MURRO_ERR_REFUSED = -4,          /**< the SDK refused (a file it cannot use, a value out of range) */
  MURRO_ERR_INTERNAL = -5,         /**< anything else; the SDK's trace says more */
  MURRO_ERR_INVALID_CHARACTER = -6 /**< a text held a character the function does not take */
} murro_status;

/** What the host hears about survey notifications; any member may be NULL.
 * Called on SDK threads with `user_data` as given; the texts are valid only
 * during the call. */
typedef struct murro_notification_callbacks {
  void* user_data; /**< handed back to every callback as it is */
  /** The user tapped a survey notification: the survey's page and its id. */
  void (*notification_clicked)(void* user_data, const char* url, const char* survey_id);
  /** A survey notification has been scheduled. */
  void (*notification_sent)(void* user_data);
  /** The shown notification of one survey is about to be taken away. */
  void (*notifications_will_be_removed)(void* user_data);
} murro_notification_callbacks;

/** Linux host set-up, before anything else: run the SDK on the real platform
 * inside this sandbox directory (Library/, Documents/, optionally an
 * Info.plist naming the app), made when missing. Until a sandbox is chosen,
 * every function that keeps state returns MURRO_ERR_REFUSED. Choosing the
 * same sandbox again changes nothing; another one is taken only until the
 * SDK first starts or restores in this process.
 * MURRO_ERR_REFUSED, with nothing changed and the reason on standard error,
 * for a path that is empty, not a directory, cannot be made or written, or
 * is longer than 3072 bytes, and for another sandbox once the SDK has
 * started. */
MURRO_API murro_status murro_use_sandbox(const char* sandbox_directory);
/** The same for a host that names its app itself instead of in an
 * Info.plist: `app_id` (1 to 255 bytes, no '/' or control characters) is
 * sent as the app id and names the defaults file; `app_version` (1 to 255
 * bytes) is sent as the app version. On MURRO_ERR_REFUSED *error_out (when
 * error_out is not NULL) receives why, to be freed with murro_free_string. */
MURRO_API murro_status murro_use_sandbox_for_app(const char* sandbox_directory, const char* app_id,
                                                 const char* app_version, char** error_out);
/** Where a Linux device gets its fixes, overriding the deployment; call
 * before the first start. `source`: "auto", "gpsd", "geoclue" or "none";
 * `gpsd_address`: "host:port", or NULL or "" to keep the deployment's. On
 * MURRO_ERR_REFUSED *error_out (when not NULL) receives why, to be freed
 * with murro_free_string. */
MURRO_API murro_status murro_use_location_source(const char* source, const char* gpsd_address, char** error_out);
/** Loads the deployment settings file and makes it the SDK's; call before
 * start. On MURRO_ERR_REFUSED the previous settings stay and *error_out
 * (when error_out is not NULL) receives why, to be freed with
 * murro_free_string. */
MURRO_API murro_status murro_use_deployment(const char* path, char** error_out);

/** Starts the SDK (a first start, or after an opt-in). `callbacks` may be
 * NULL; it is copied. *start_code receives the start's return code: 0 when
 * it started, otherwise why not (3 permanently stopped, 4 deactivated, 7 the
 * location permission is not precise, 12 outside the US). */
MURRO_API murro_status murro_start(const murro_notification_callbacks* callbacks, int send_notifications,
                                   int* start_code);
/** Starts the SDK again at a later launch, when it was started before; the
 * same arguments and codes as murro_start. */
MURRO_API murro_status murro_restore(const murro_notification_callbacks* callbacks, int send_notifications,
                                     int* start_code);
/** Stops every timer and sensor the SDK runs; a stop before any start is a no-op. */
MURRO_API murro_status murro_stop(void);

/** The user agreed to take part again: clears the opt-out and starts. */
MURRO_API murro_status murro_user_opt_in(const murro_notification_callbacks* callbacks, int send_notifications);
/** The user declined: stops the SDK and keeps it stopped across launches. */
MURRO_API murro_status murro_user_opt_out(void);
/** *opted_out receives 1 when the user has opted out, else 0. */
MURRO_API murro_status murro_is_user_opted_out(int* opted_out);
/** Erases what the SDK holds about its user (Tavlo::eraseAllData): stops
 * the SDK and deletes its event files, payloads waiting, databases, stored
 * errors, file log, the user's ids, home and work, the stored configuration
 * and every flag but the opt-out, which stays recorded (to opt out and
 * erase, call both). For the rest of the process murro_start and
 * murro_restore give start code 1 (3 when opted out) and start nothing;
 * the next launch is a fresh install with a new user id. MURRO_ERR_REFUSED
 * before a sandbox is chosen; MURRO_ERR_INTERNAL when something could not
 * be erased, with *error_out (when error_out is not NULL) naming what was
 * left, to be freed with murro_free_string. */
MURRO_API murro_status murro_erase_all_data(char** error_out);

/** The host's own id for its user, sent with every event; nothing is stored
 * on a failure. MURRO_ERR_TOO_LONG past 128 user-perceived characters or
 * MURRO_MAX_THIRD_PARTY_USER_ID_BYTES bytes; MURRO_ERR_INVALID_CHARACTER for
 * a control character (U+0000 to U+001F, U+007F to U+009F) or a
 * bidirectional embedding, override or isolate (U+202A to U+202E, U+2066 to
 * U+2069), which would change how a log or a dashboard shows the text
 * around it. */
MURRO_API murro_status murro_pass_third_party_user_id(const char* id);
/** Turns survey notifications on (non-zero) or off. */
MURRO_API murro_status murro_enable_survey_notifications(int enabled);
/** *enabled receives 1 when survey notifications are on, else 0. */
MURRO_API murro_status murro_are_survey_notifications_enabled(int* enabled);

/** What a host knows about its user. Texts are required (use "" for none). */
typedef struct murro_demographic_data {
  const char* gender;         /**< as the host words it */
  int64_t age;                /**< in years */
  const char* marital_status; /**< as the host words it */
  int64_t income;             /**< yearly, in the host's currency unit */
  const char* ethnicity;      /**< as the host words it */
  int64_t birth_year;         /**< e.g. 1985 */
} murro_demographic_data;

/** Kept in the SDK's defaults ("tavlo:demographic_data"); a later call replaces it. */
MURRO_API murro_status murro_pass_demographic_data(const murro_demographic_data* data);

/** One survey from the survey service. Times are milliseconds since 1970,
 * UTC; a has_* flag of 0 means the value beside it is absent. Texts are
 * never NULL except viewed_timestamp_utc, which is NULL when absent. */
typedef struct murro_survey {
  const char* survey_id;            /**< the service's id of the survey */
  int survey_available;             /**< -1 unknown, 0 no, 1 yes */
  const char* survey_description;   /**< the invitation's text */
  const char* survey_url;           /**< the survey's web page */
  const char* survey_title;         /**< the invitation's title */
  const char* project_id;           /**< the research project the survey belongs to */
  int64_t length_of_interview;      /**< expected minutes to answer */
  const char* third_party_user_id;  /**< the host's user id the survey was asked for */
  int has_invite_expiration_utc_ms; /**< whether invite_expiration_utc_ms is set */
  int64_t invite_expiration_utc_ms; /**< when the invitation lapses */
  int has_priority;                 /**< whether priority is set */
  int64_t priority;                 /**< the service's ordering among surveys */
  int has_expiration_date_utc_ms;   /**< whether expiration_date_utc_ms is set */
  int64_t expiration_date_utc_ms;   /**< when the survey itself closes */
  const char* viewed_timestamp_utc; /**< when the user opened it (ISO 8601), or NULL */
} murro_survey;

/** Hears every survey the SDK downloads from now on, on an SDK thread, with
 * `user_data` as given. The array and its texts are valid only during the
 * call. */
typedef void (*murro_new_survey_callback)(void* user_data, const murro_survey* surveys, size_t count);
/** Adds a listener for new surveys. Listeners are kept for the process's
 * life; one added twice hears twice. */
MURRO_API murro_status murro_add_new_survey_listener(murro_new_survey_callback callback, void* user_data);

/** The surveys of the last download, also before any start. *surveys
 * receives an array the caller releases with murro_free_surveys (NULL when
 * *count is 0). */
MURRO_API murro_status murro_previously_downloaded_surveys(murro_survey** surveys, size_t* count);
/** Releases an array from murro_previously_downloaded_surveys or
 * murro_surveys_in_state, texts included; NULL is ignored. */
MURRO_API void murro_free_surveys(murro_survey* surveys, size_t count);

/** Where a stored survey stands with the host. A download stores its
 * surveys as new; the host marks those it has dealt with as old. The next
 * download replaces the stored surveys, and with them their states. */
typedef enum murro_survey_state {
  MURRO_SURVEY_NEW = 0, /**< not marked yet */
  MURRO_SURVEY_OLD = 1  /**< marked by murro_mark_survey_as_old or murro_mark_all_surveys_as_old */
} murro_survey_state;

/** The stored surveys in `state`, as murro_previously_downloaded_surveys
 * hands them out (release them with murro_free_surveys). MURRO_ERR_REFUSED
 * for a state that is neither MURRO_SURVEY_NEW nor MURRO_SURVEY_OLD. */
MURRO_API murro_status murro_surveys_in_state(int state, murro_survey** surveys, size_t* count);
/** Marks the stored survey with this id as old; an id the SDK does not hold
 * changes nothing. */
MURRO_API murro_status murro_mark_survey_as_old(const char* survey_id);
/** Marks every stored survey as old. */
MURRO_API murro_status murro_mark_all_surveys_as_old(void);

/** A notification as the host's own notification system hands it over, for
 * hosts that receive every notification and pass the SDK's on. */
typedef struct murro_notification {
  const char* identifier;              /**< the request's identifier */
  const char* category_identifier;     /**< the category it was posted with */
  const char* title;                   /**< the shown title */
  const char* body;                    /**< the shown text */
  const char* const* user_info_keys;   /**< user_info_count keys (may be NULL when the count is 0) */
  const char* const* user_info_values; /**< the value of each key, in the same order */
  size_t user_info_count;              /**< at most MURRO_MAX_USER_INFO */
} murro_notification;

/** The user acted on `notification` ("default" or NULL as the action: the
 * notification itself was tapped). *handled receives 1 when it was the
 * SDK's: `completion` (may be NULL) has then been or will be called with
 * `user_data`. With 0 the notification is the host's, which completes it. */
MURRO_API murro_status murro_notification_did_receive(const murro_notification* notification,
                                                      const char* action_identifier,
                                                      void (*completion)(void* user_data), void* user_data,
                                                      int* handled);

/** The same rule for a notification arriving while the host is in the
 * foreground: for the SDK's, `completion` hears 1 (show it as an alert). */
MURRO_API murro_status murro_notification_will_present(const murro_notification* notification,
                                                       void (*completion)(void* user_data, int show_alert),
                                                       void* user_data, int* handled);

/** *version receives the SDK's version text; free it with murro_free_string. */
MURRO_API murro_status murro_sdk_version(char** version);
/** *user_id receives the SDK's id of this install's user; free it with murro_free_string. */
MURRO_API murro_status murro_user_id(char** user_id);
/** *id receives the host's id for its user ("" when none); free it with murro_free_string. */
MURRO_API murro_status murro_third_party_id(char** id);
/** Releases a text the SDK handed out; NULL is ignored. */
MURRO_API void murro_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif /* MURROPELLIK_H */
