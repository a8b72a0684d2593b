/* The SDK's C interface: what a host written in C, or a Swift, Kotlin (JNI),
 * Python or Rust host binding through a C ABI, calls. Every function may be
 * called from any thread and never lets a C++ exception out: failures come
 * back as a murro_status. Strings passed in are UTF-8 and NUL-terminated, at
 * most MURRO_MAX_TEXT bytes; strings handed out are UTF-8, owned by the
 * caller and released with murro_free_string. */
#ifndef MURROPELLIK_H
#define MURROPELLIK_H

#include "murropellik/Export.h"

#ifdef __cplusplus
extern "C" {
#endif

#define MURRO_MAX_TEXT 65536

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

/* Texts handed out; release each with murro_free_string. */
MURRO_API murro_status murro_sdk_version(char** version);
MURRO_API murro_status murro_user_id(char** user_id);
MURRO_API murro_status murro_third_party_id(char** id);
MURRO_API void murro_free_string(char* text);

#ifdef __cplusplus
}
#endif

#endif /* MURROPELLIK_H */
