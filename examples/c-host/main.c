/* A host app written in C: the SDK runs on the real platform inside the
 * sandbox directory it is given, starts, and stops. */
#include <stdio.h>

#include "murropellik/murropellik.h"

static void clicked(void* user_data, const char* url, const char* survey_id) {
  (void)user_data;
  printf("survey %s tapped: %s\n", survey_id, url);
}

int main(int argc, char** argv) {
  if (argc != 2) {
    fprintf(stderr, "usage: c-host SANDBOX\n");
    return 2;
  }
  if (murro_use_sandbox(argv[1]) != MURRO_OK) return 1;
  murro_notification_callbacks callbacks = {NULL, clicked, NULL, NULL};
  int code = -1;
  if (murro_start(&callbacks, 0, &code) != MURRO_OK) return 1;
  char* version = NULL;
  char* user = NULL;
  if (murro_sdk_version(&version) != MURRO_OK || murro_user_id(&user) != MURRO_OK) return 1;
  printf("MurroPellik %s started with code %d for user %s\n", version, code, user);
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
  murro_stop();
  return code == 0 ? 0 : 1;
}
