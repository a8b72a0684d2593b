#pragma once
// Who is running the SDK: the host app's bundle, the user's ids, and this
// process's session, which numbers every event it records.
#include <cstdint>
#include <string>

namespace murro {

class AppIdentity {
 public:
  AppIdentity() = delete;

  // From the host's Info.plist, read once per process; empty when absent.
  static const std::string& appId();
  static const std::string& appVersion();

  // From the defaults store on every call; empty when absent or not text.
  static std::string userId();
  static std::string thirdPartyUserId();

  static const std::string& sessionId();  // upper-case UUID, made once per process
  static std::int32_t sessionEventId();
  static std::int32_t incrementSessionEventId();  // atomic; returns the new value
};

}  // namespace murro
