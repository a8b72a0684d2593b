#pragma once
// What a token tells the survey and place services about the caller: the
// app, the SDK and the user. No time claims: the services accept a token for
// as long as the identities in it hold.
#include <string>

namespace murro {

struct JWTClaims {
  std::string third_party_user_id;
  std::string app_id;
  int platform = 1;
  int sdk_version = 0;
  std::string app_version;
  std::string platform_version;
  std::string user_id;

  // The process-wide claims, made once from the app context on first use;
  // user ids set later in the same process are not reflected.
  static const JWTClaims& instance();

  // A compact JSON object of exactly the seven members above, in that order.
  std::string toJson() const;
};

}  // namespace murro
