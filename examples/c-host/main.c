/* A host app written in C: the SDK runs on the real platform inside the
 * sandbox directory it is given.
 *
 *   c-host SANDBOX                starts (or restores), lists the stored surveys,
 *                                 and shuts down
 *   c-host SANDBOX DEPLOYMENT     collects (fixes from GeoClue or gpsd, visits,
 *                                 pulls, uploads) until SIGINT or SIGTERM, then
 *                                 shuts down
 *
 * A shutdown, unlike murro_stop (the user's "stop collecting"), leaves the
 * SDK started: the next launch restores it. */
#define _POSIX_C_SOURCE 200809L
#include <pthread.h>
#include <signal.h>
#include <stdio.h>

#include "murropellik/murropellik.h"

static void clicked(void* user_data, const char* url, const char* survey_id) {
  (void)user_data;
  printf("survey %s tapped: %s\n", survey_id, url);
}

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    fprintf(stderr, "usage: c-host SANDBOX [DEPLOYMENT]\n");
    return 2;
  }
  /* Taken by sigwait below; blocked before the SDK starts its threads. */
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, NULL);

  char* why = NULL;
  if (murro_use_sandbox_for_app(argv[1], "com.example.c-host", "1.0", &why) != MURRO_OK) {
    fprintf(stderr, "c-host: %s\n", why ? why : "the sandbox was refused");
    murro_free_string(why);
    return 1;
  }
  if (argc == 3 && murro_use_deployment(argv[2], &why) != MURRO_OK) {
    fprintf(stderr, "c-host: %s\n", why ? why : "the deployment was refused");
    murro_free_string(why);
    return 1;
  }
  murro_notification_callbacks callbacks = {NULL, clicked, NULL, NULL};
  int code = -1;
  int started = 0;
  if (murro_sdk_started(&started) != MURRO_OK) return 1;
  if ((started ? murro_restore(&callbacks, 0, &code) : murro_start(&callbacks, 0, &code)) != MURRO_OK) return 1;
  char* version = NULL;
  char* user = NULL;
  if (murro_sdk_version(&version) != MURRO_OK || murro_user_id(&user) != MURRO_OK) return 1;
  printf("MurroPellik %s %s with code %d for user %s\n", version, started ? "restored" : "started", code, user);
  murro_free_string(version);
  murro_free_string(user);

  murro_demographic_data about = {"female", 41, "married", 85000, "", 1985};
  if (murro_pass_demographic_data(&about) != MURRO_OK) return 1;
  murro_survey* surveys = NULL;
  size_t count = 0;
  if (murro_previously_downloaded_surveys(&surveys, &count) != MURRO_OK) return 1;
  for (size_t i = 0; i < count; ++i) printf("survey %s: %s\n", surveys[i].survey_id, surveys[i].survey_url);
  printf("%zu stored surveys\n", count);
  murro_free_surveys(surveys, count);
  if (argc == 3 && code == 0) {
    int signal = 0;
    sigwait(&stop, &signal);
    printf("shutting down\n");
  }
  murro_shutdown(20000);
  return code == 0 ? 0 : 1;
}
