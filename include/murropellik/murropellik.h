/** @file murropellik.h
 * The SDK's C interface: what a host written in C, or a Swift, Kotlin (JNI),
 * Python or Rust host binding through a C ABI, calls.
 *
 * Every function may be called from any thread, also while another runs,
 * and never lets a C++ exception out: failures come back as a murro_status.
 * Strings passed in are UTF-8 and NUL-terminated, at most MURRO_MAX_TEXT
 * bytes, and are copied before the call returns; strings handed out are
 * UTF-8, owned by the caller and released with murro_free_string.
 *
 * Out-parameters are written only when a function returns MURRO_OK, with
 * two exceptions: the `error_out` of the set-up calls is written only on
 * MURRO_ERR_REFUSED (and left alone otherwise, so initialise it to NULL),
 * and the survey lists' `*surveys` and `*count` are set to NULL and 0 first,
 * whatever the outcome, whenever both pointers are given.
 *
 * A sandbox comes first (murro_use_sandbox or murro_use_sandbox_for_app):
 * until one is chosen, every function that reads or keeps the SDK's state
 * returns MURRO_ERR_REFUSED. Only these work without one:
 * murro_use_deployment, murro_use_location_source, murro_sdk_version,
 * murro_add_new_survey_listener, murro_set_activity_callback,
 * murro_set_log_callback, murro_silence_log, the two notification
 * pass-throughs (which answer "not the SDK's") and the free functions.
 *
 * Callbacks run on the SDK's own threads, never on the caller's during the
 * call that installs them; callbacks of different kinds may run at the same
 * time, and none may block for long. A callback may read the SDK's state
 * (murro_user_id, murro_sdk_started, ...) but must not call murro_stop,
 * murro_user_opt_out or murro_shutdown, which wait for the threads a
 * callback runs on. No activity callback begins once murro_shutdown has
 * returned.
 *
 * MURRO_ERR_INTERNAL means the SDK failed in a way it did not expect; its
 * trace, written to Documents/log.txt in the sandbox, says more.
 *
 * The SDK's threads do not survive fork(): a child process must not call
 * the SDK (exec or _exit instead). The SDK changes no signal disposition of
 * the process; a host that blocks SIGINT and SIGTERM before its first call
 * (to wait for them with sigwait) has them blocked in the SDK's threads too.
 *
 * MURROPELLIK_VERSION (murropellik/Version.h, included here) is the version
 * a host was built against; murro_sdk_version the one it runs with. */
#ifndef MURROPELLIK_H
#define MURROPELLIK_H

#include <stddef.h>
#include <stdint.h>

#include "murropellik/Export.h"
#include "murropellik/Version.h"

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
  MURRO_OK = 0,                     /**< done */
  MURRO_ERR_NULL_ARGUMENT = -1,     /**< a required pointer was NULL */
  MURRO_ERR_INVALID_UTF8 = -2,      /**< a text was not well-formed UTF-8 */
  MURRO_ERR_TOO_LONG = -3,          /**< a text (or list) was longer than allowed */
  MURRO_ERR_REFUSED = -4,           /**< the SDK refused (a file it cannot use, a value out of range) */
  MURRO_ERR_INTERNAL = -5,          /**< anything else; the SDK's trace says more */
  MURRO_ERR_INVALID_CHARACTER = -6, /**< a text held a character the function does not take */
  MURRO_ERR_TIMED_OUT = -7          /**< murro_shutdown's deadline came first; the next launch finishes the rest */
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
 * A sandbox serves one process at a time: this process holds it until it
 * ends. MURRO_ERR_REFUSED, with nothing changed, for a path that is empty,
 * not a directory, cannot be made or written, or is longer than 3072 bytes,
 * for another sandbox once the SDK has started, and for a sandbox another
 * process holds (the reason names its pid). The reason goes to the SDK's log
 * (standard error unless murro_set_log_callback chose otherwise);
 * murro_use_sandbox_for_app hands it to the caller as well. */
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

/** What murro_start and murro_restore put in *start_code. */
typedef enum murro_start_code {
  MURRO_START_STARTED = 0,              /**< started (or already running; for a restore, also "nothing to restore") */
  MURRO_START_NOT_POSSIBLE = 1,         /**< nothing started: the SDK was shut down in this process */
  MURRO_START_PERMANENTLY_STOPPED = 3,  /**< the user opted out */
  MURRO_START_DEACTIVATED = 4,          /**< the service's configuration switched the SDK off */
  MURRO_START_LOCATION_NOT_PRECISE = 7, /**< only approximate location, and the configuration wants precise */
  MURRO_START_OUTSIDE_US = 12           /**< the user was found outside the US less than a day ago */
} murro_start_code;

/** Starts the SDK (a first start, or after an opt-in). `callbacks` may be
 * NULL; it is copied, and its `user_data` must stay valid for as long as the
 * SDK may call it: until the process ends (a later start replaces the
 * callbacks, but a call under way may still finish). On MURRO_OK
 * *start_code receives a murro_start_code: 0 when it started, otherwise why
 * not; on any failure (MURRO_ERR_REFUSED before a sandbox,
 * MURRO_ERR_NULL_ARGUMENT) it is left alone and nothing starts. The SDK
 * makes its user id at the first start (murro_user_id gives "" before). */
MURRO_API murro_status murro_start(const murro_notification_callbacks* callbacks, int send_notifications,
                                   int* start_code);
/** Starts the SDK again at a later launch, when it was started before; the
 * same arguments and codes as murro_start. */
MURRO_API murro_status murro_restore(const murro_notification_callbacks* callbacks, int send_notifications,
                                     int* start_code);
/** The user's "stop collecting": stops every sensor the SDK runs and keeps
 * it stopped across launches (murro_restore then starts nothing); a stop
 * before any start is a no-op. A process that is merely exiting calls
 * murro_shutdown instead. */
MURRO_API murro_status murro_stop(void);
/** For a process that is exiting: collection stops, every event recorded so
 * far is written, the compression of finished files ends (none is left half
 * written), an upload in flight is waited for, the defaults are written and
 * the location stream is let go, blocking for at most about `timeout_ms`
 * milliseconds. The SDK stays started (murro_sdk_started keeps its value),
 * so the next launch's murro_restore starts it again.
 *
 * Once per process: afterwards murro_start and murro_restore start nothing
 * (MURRO_OK with *start_code 1), murro_user_opt_in only clears the opt-out,
 * the calls that store the user's word (murro_stop, murro_user_opt_out, the
 * flags, ids and survey marks) still store it for the next launch, and the
 * activity callback is removed and no new one is taken. A second call
 * returns the first one's status at once.
 * @return MURRO_OK when everything finished in time; MURRO_ERR_TIMED_OUT
 *   when something (usually the upload) was still running at the deadline:
 *   nothing is lost, the next launch finishes it; MURRO_ERR_REFUSED for a
 *   negative timeout or before a sandbox was chosen. */
MURRO_API murro_status murro_shutdown(int64_t timeout_ms);
/** *started receives 1 when the SDK was started and not stopped since (kept
 * across launches, so a host calls murro_restore at launch when it is 1),
 * else 0; *started is left alone on any failure. */
MURRO_API murro_status murro_sdk_started(int* started);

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

/** What a murro_activity reports. Kinds may be added in later versions:
 * a host ignores the ones it does not know. */
typedef enum murro_activity_kind {
  MURRO_ACTIVITY_OTHER = 0,                      /**< any other fact; `text` says what */
  MURRO_ACTIVITY_CONFIGURATION_PULL_STARTED = 1, /**< a download of the configuration began */
  MURRO_ACTIVITY_CONFIGURATION_APPLIED = 2,      /**< a downloaded configuration was taken */
  MURRO_ACTIVITY_LOCATION_SOURCE = 3,            /**< the device's location source changed or said something */
  MURRO_ACTIVITY_VISIT = 4,                      /**< an arrival or a departure (visit_id, departed, times) */
  MURRO_ACTIVITY_SENSOR_PULL_STARTED = 5,        /**< a visit's sensor pull began (visit_id) */
  MURRO_ACTIVITY_UPLOAD_STARTED = 6,             /**< an upload attempt began (uploader, files) */
  MURRO_ACTIVITY_UPLOAD_PAYLOAD = 7, /**< one payload ended (uploader, result, http_status, object_key, files, bytes) */
  MURRO_ACTIVITY_UPLOAD_FINISHED = 8, /**< an upload attempt ended (uploader, success, files) */
  MURRO_ACTIVITY_EVENT_DROPPED = 9    /**< an event was not written for want of disk space (`text` names its type) */
} murro_activity_kind;

/** One thing the SDK did. Members a kind does not use are 0 or NULL. Every
 * text is valid only during the callback. */
typedef struct murro_activity {
  int kind;               /**< a murro_activity_kind */
  const char* text;       /**< one line saying what happened, for a log; never NULL */
  const char* visit_id;   /**< VISIT, SENSOR_PULL_STARTED: the visit's id */
  int departed;           /**< VISIT: 1 for a departure, 0 for an arrival */
  int64_t arrival_ms;     /**< VISIT: the arrival, milliseconds since 1970, UTC */
  int64_t departure_ms;   /**< VISIT: the departure (departures only) */
  const char* uploader;   /**< UPLOAD_*: which uploader ("MurroEventUploader:logs") */
  const char* result;     /**< UPLOAD_PAYLOAD: "accepted", "refused", "failed", "not_built", "too_small",
                               "withheld_outside_us" */
  int http_status;        /**< UPLOAD_PAYLOAD: the store's answer, 0 when none */
  const char* object_key; /**< UPLOAD_PAYLOAD: the key posted under, "" when nothing was posted */
  size_t files;           /**< UPLOAD_*: the compressed files of the attempt or payload */
  size_t bytes;           /**< UPLOAD_PAYLOAD: the payload's size */
  int success;            /**< UPLOAD_FINISHED: 1 when the store took every payload */
} murro_activity;

/** Hears what the SDK does, with `user_data` as given. Called on whichever
 * SDK thread did the work, possibly on several at once: it must be
 * thread-safe and quick, and must not call into the SDK. */
typedef void (*murro_activity_callback)(void* user_data, const murro_activity* activity);
/** Sets the callback that hears what the SDK does (visits, pulls, uploads,
 * location-source changes, configuration), replacing the previous one;
 * NULL removes it. A call already under way when it is replaced may still
 * finish after this returns, so `user_data` is best kept valid until
 * murro_shutdown has returned (which removes the callback) or the process
 * ends. May be called before a sandbox is chosen. MURRO_ERR_REFUSED after
 * murro_shutdown. */
MURRO_API murro_status murro_set_activity_callback(murro_activity_callback callback, void* user_data);

/** How much a log line matters. */
typedef enum murro_log_level {
  MURRO_LOG_DEBUG = 0,   /**< the SDK's trace, once the configuration turns console output on */
  MURRO_LOG_INFO = 1,    /**< notices at every start: the user/SDK line, the start checks' outcome */
  MURRO_LOG_WARNING = 2, /**< a call refused, a setting that cannot be honoured */
  MURRO_LOG_ERROR = 3    /**< a failure the SDK could not even record */
} murro_log_level;

/** Takes one log line (without a line end, valid only during the call) with
 * its murro_log_level. Called on whichever thread logs, possibly on several
 * at once, sometimes while the SDK holds a lock: it must be thread-safe and
 * quick, and must not call into the SDK. */
typedef void (*murro_log_callback)(void* user_data, int level, const char* line);
/** The SDK's log lines go to `callback` instead of standard error; NULL goes
 * back to standard error (the default). A call already under way when it is
 * replaced may still finish after this returns: keep `user_data` valid for
 * the process's life. Any time, any thread, also
 * before a sandbox is chosen. */
MURRO_API murro_status murro_set_log_callback(murro_log_callback callback, void* user_data);
/** Drops every log line the SDK would write to standard error or standard
 * output, until murro_set_log_callback; the SDK's file log and recorded
 * events are not affected. */
MURRO_API murro_status murro_silence_log(void);

/** *version receives the SDK's version text; free it with murro_free_string. */
MURRO_API murro_status murro_sdk_version(char** version);
/** *user_id receives the SDK's id of this install's user, made at the first
 * murro_start and kept across launches ("" before that first start); free
 * it with murro_free_string. MURRO_ERR_REFUSED before a sandbox is chosen;
 * *user_id is written only on MURRO_OK. */
MURRO_API murro_status murro_user_id(char** user_id);
/** *id receives the host's id for its user ("" when none); free it with murro_free_string. */
MURRO_API murro_status murro_third_party_id(char** id);
/** Releases a text the SDK handed out; NULL is ignored. */
MURRO_API void murro_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif /* MURROPELLIK_H */
