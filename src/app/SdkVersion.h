#pragma once
// The SDK's own version: the text the host sees, and the number that goes
// into requests, events and stored errors.
#include "murropellik/Version.h"

namespace murro {

class SdkVersion {
 public:
  SdkVersion() = delete;

  static constexpr const char* kText = MURROPELLIK_VERSION;
  // The text's digits as one number (463); 1 when the text has no number.
  static int number();
};

}  // namespace murro
