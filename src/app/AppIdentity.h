#pragma once
// Who is running the SDK: the host app's bundle, the user's ids, and this
// process's session, which numbers every event it records.
#include <cstdint>
#include <string>

namespace murro {

class AppIdentity {
 public:
  AppIdentity() = delete;

  // As the host named them (or its Info.plist gives them), from the
  // installed platform; empty when absent.
  static std::string appId();
  static std::string appVersion();

  // From the defaults store on every call; empty when absent or not text.
  static std::string userId();
  static std::string thirdPartyUserId();

  static const std::string& sessionId();  // upper-case UUID, made once per process
  static std::int32_t sessionEventId();
  static std::int32_t incrementSessionEventId();  // atomic; returns the new value
};

}  // namespace murro
