// The C interface is what other languages bind to, so its callers can do
// anything: random sequences of calls with random texts (NULL, broken UTF-8,
// unterminated, huge) must each end in a status, never a crash or a leak.
// Everything happens inside one scratch sandbox; a start needs no services.
#include <unistd.h>

#include <cstdint>
#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

#include "murropellik/murropellik.h"

namespace {

struct Input {
  const std::uint8_t* data;
  std::size_t size;
  std::size_t at = 0;
  std::uint8_t byte() { return at < size ? data[at++] : 0; }
  // A text of up to 255 bytes taken from the input, NUL-terminated.
  std::string text() {
    std::string out;
    for (std::size_t n = byte(); n > 0 && at < size; --n) out += static_cast<char>(byte());
    return out;
  }
};

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  static const std::string sandbox = [] {
    std::string dir = "/tmp/murro-fuzz-capi-" + std::to_string(::getpid());
    murro_use_sandbox(dir.c_str());
    // The scratch sandbox goes with the process.
    std::atexit([] {
      std::error_code ignored;
      std::filesystem::remove_all("/tmp/murro-fuzz-capi-" + std::to_string(::getpid()), ignored);
    });
    return dir;
  }();
  static std::vector<char> unterminated(MURRO_MAX_TEXT + 16, 'u');
  Input in{data, size};
  for (int step = 0; step < 32 && in.at < size; ++step) {
    const std::string text = in.text();
    const char* argument = (in.byte() & 7) == 0 ? nullptr : text.c_str();
    if ((in.byte() & 15) == 0) argument = unterminated.data();
    int out = 0;
    char* handed = nullptr;
    murro_status status = MURRO_OK;
    const std::string second = in.text();
    const char* other = (in.byte() & 7) == 0 ? nullptr : second.c_str();
    const char* keys[] = {argument, other};
    const char* values[] = {other, argument};
    const murro_notification notification{
        argument, other, "title", other, (in.byte() & 3) ? keys : nullptr, values, static_cast<size_t>(in.byte() % 3)};
    murro_survey* surveys = nullptr;
    size_t count = 0;
    switch (in.byte() % 19) {
      case 0:
        status = murro_pass_third_party_user_id(argument);
        break;
      case 1:
        status = murro_enable_survey_notifications(in.byte() & 1);
        break;
      case 2:
        status = murro_are_survey_notifications_enabled((in.byte() & 1) ? &out : nullptr);
        break;
      case 3:
        status = murro_is_user_opted_out((in.byte() & 1) ? &out : nullptr);
        break;
      case 4:
        status = murro_user_id((in.byte() & 1) ? &handed : nullptr);
        break;
      case 5:
        status = murro_third_party_id((in.byte() & 1) ? &handed : nullptr);
        break;
      case 6:
        status = murro_sdk_version((in.byte() & 1) ? &handed : nullptr);
        break;
      case 7:
        status = murro_user_opt_out();
        break;
      case 8:
        status = murro_user_opt_in(nullptr, 0);
        break;
      case 9:
        status = murro_start(nullptr, 0, (in.byte() & 1) ? &out : nullptr);
        break;
      case 10:
        status = murro_stop();
        break;
      case 11:
        status = murro_use_deployment(argument, (in.byte() & 1) ? &handed : nullptr);
        break;
      case 12: {
        const murro_demographic_data demographic{argument, in.byte(), other, -in.byte(), argument, 1900 + in.byte()};
        status = murro_pass_demographic_data((in.byte() & 7) ? &demographic : nullptr);
        break;
      }
      case 13:
        status = murro_previously_downloaded_surveys((in.byte() & 7) ? &surveys : nullptr, &count);
        break;
      case 14:
        status = murro_notification_did_receive((in.byte() & 7) ? &notification : nullptr, other, nullptr, nullptr,
                                                (in.byte() & 7) ? &out : nullptr);
        break;
      case 15:
        status = murro_notification_will_present(&notification, nullptr, nullptr, &out);
        break;
      case 16:
        // Any integer a binding might pass as the state, the two good ones included.
        status =
            murro_surveys_in_state(static_cast<int>(in.byte() % 4) - 1, (in.byte() & 7) ? &surveys : nullptr, &count);
        break;
      case 17:
        status = murro_mark_survey_as_old(argument);
        break;
      case 18:
        status = murro_mark_all_surveys_as_old();
        break;
    }
    murro_free_surveys(surveys, count);
    if (status > MURRO_OK || status < MURRO_ERR_INVALID_CHARACTER) std::abort();
    murro_free_string(handed);
  }
  return 0;
}
