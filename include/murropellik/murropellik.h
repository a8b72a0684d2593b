/* The SDK's C interface: what a host written in C, or a Swift, Kotlin (JNI),
 * Python or Rust host binding through a C ABI, calls. Every function may be
 * called from any thread and never lets a C++ exception out: failures come
 * back as a murro_status. Strings passed in are UTF-8 and NUL-terminated, at
 * most MURRO_MAX_TEXT bytes; strings handed out are UTF-8, owned by the
 * caller and released with murro_free_string. */
#ifndef MURROPELLIK_H
#define MURROPELLIK_H

#include <stddef.h>
#include <stdint.h>

#include "murropellik/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MURRO_MAX_TEXT 65536
/* The most user-info pairs a notification passed in may carry. */
#define MURRO_MAX_USER_INFO 256

typedef enum murro_status {
  MURRO_OK = 0,
  MURRO_ERR_NULL_ARGUMENT = -1, /* a required pointer was NULL */
  MURRO_ERR_INVALID_UTF8 = -2,  /* a text was not well-formed UTF-8 */
  MURRO_ERR_TOO_LONG = -3,      /* a text was longer than allowed */
  MURRO_ERR_REFUSED = -4,       /* the SDK refused (a file it cannot use, a value out of range) */
  MURRO_ERR_INTERNAL = -5       /* anything else; the SDK's trace says more */
} murro_status;

/* What the host hears about survey notifications; any member may be NULL.
 * Called on SDK threads with `user_data` as given; the texts are valid only
 * during the call. */
typedef struct murro_notification_callbacks {
  void* user_data;
  void (*notification_clicked)(void* user_data, const char* url, const char* survey_id);
  void (*notification_sent)(void* user_data);
  void (*notifications_will_be_removed)(void* user_data);
} murro_notification_callbacks;

/* Linux host set-up, before the first start. */
MURRO_API murro_status murro_use_sandbox(const char* sandbox_directory);
/* On MURRO_ERR_REFUSED, *error_out (when error_out is not NULL) receives why. */
MURRO_API murro_status murro_use_deployment(const char* path, char** error_out);

/* *start_code receives the start's return code (0 when it started). */
MURRO_API murro_status murro_start(const murro_notification_callbacks* callbacks, int send_notifications,
                                   int* start_code);
MURRO_API murro_status murro_restore(const murro_notification_callbacks* callbacks, int send_notifications,
                                     int* start_code);
MURRO_API murro_status murro_stop(void);

MURRO_API murro_status murro_user_opt_in(const murro_notification_callbacks* callbacks, int send_notifications);
MURRO_API murro_status murro_user_opt_out(void);
MURRO_API murro_status murro_is_user_opted_out(int* opted_out);

/* MURRO_ERR_TOO_LONG past 128 characters; nothing is stored then. */
MURRO_API murro_status murro_pass_third_party_user_id(const char* id);
MURRO_API murro_status murro_enable_survey_notifications(int enabled);
MURRO_API murro_status murro_are_survey_notifications_enabled(int* enabled);

/* What a host knows about its user. Texts are required (use "" for none). */
typedef struct murro_demographic_data {
  const char* gender;
  int64_t age;
  const char* marital_status;
  int64_t income;
  const char* ethnicity;
  int64_t birth_year;
} murro_demographic_data;

/* Kept in the SDK's defaults ("tavlo:demographic_data"); a later call replaces it. */
MURRO_API murro_status murro_pass_demographic_data(const murro_demographic_data* data);

/* One survey from the survey service. Times are milliseconds since 1970, UTC;
 * a has_* flag of 0 means the value beside it is absent. Texts are never
 * NULL except viewed_timestamp_utc, which is NULL when absent. */
typedef struct murro_survey {
  const char* survey_id;
  int survey_available; /* -1 unknown, 0 no, 1 yes */
  const char* survey_description;
  const char* survey_url;
  const char* survey_title;
  const char* project_id;
  int64_t length_of_interview;
  const char* third_party_user_id;
  int has_invite_expiration_utc_ms;
  int64_t invite_expiration_utc_ms;
  int has_priority;
  int64_t priority;
  int has_expiration_date_utc_ms;
  int64_t expiration_date_utc_ms;
  const char* viewed_timestamp_utc;
} murro_survey;

/* Hears every survey the SDK downloads from now on, on an SDK thread, with
 * `user_data` as given. The array and its texts are valid only during the
 * call. Listeners are kept for the process's life. */
typedef void (*murro_new_survey_callback)(void* user_data, const murro_survey* surveys, size_t count);
MURRO_API murro_status murro_add_new_survey_listener(murro_new_survey_callback callback, void* user_data);

/* The surveys of the last download, also before any start. *surveys receives
 * an array the caller releases with murro_free_surveys (NULL when *count is 0). */
MURRO_API murro_status murro_previously_downloaded_surveys(murro_survey** surveys, size_t* count);
MURRO_API void murro_free_surveys(murro_survey* surveys, size_t count);

/* A notification as the host's own notification system hands it over, for
 * hosts that receive every notification and pass the SDK's on. The user info
 * is `user_info_count` key/value text pairs. */
typedef struct murro_notification {
  const char* identifier;
  const char* category_identifier;
  const char* title;
  const char* body;
  const char* const* user_info_keys;
  const char* const* user_info_values;
  size_t user_info_count;
} murro_notification;

/* The user acted on `notification` ("default" or NULL as the action: the
 * notification itself was tapped). *handled receives 1 when it was the SDK's:
 * `completion` (may be NULL) has then been or will be called with
 * `user_data`. With 0 the notification is the host's, which completes it. */
MURRO_API murro_status murro_notification_did_receive(const murro_notification* notification,
                                                      const char* action_identifier, void (*completion)(void* user_data),
                                                      void* user_data, int* handled);

/* The same rule for a notification arriving while the host is in the
 * foreground: for the SDK's, `completion` hears 1 (show it as an alert). */
MURRO_API murro_status murro_notification_will_present(const murro_notification* notification,
                                                       void (*completion)(void* user_data, int show_alert),
                                                       void* user_data, int* handled);

/* Texts handed out; release each with murro_free_string. */
MURRO_API murro_status murro_sdk_version(char** version);
MURRO_API murro_status murro_user_id(char** user_id);
MURRO_API murro_status murro_third_party_id(char** id);
MURRO_API void murro_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif /* MURROPELLIK_H */
