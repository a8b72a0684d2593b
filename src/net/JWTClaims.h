#pragma once
// What a token tells the survey and place services about the caller: the
// app, the SDK and the user. The record holds the identities only; the
// helper that signs a token adds the claims that bound its life (see
// payloadJson and JWTHelper), so a process-wide record never carries a time.
#include <cstdint>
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
  // The same identities read afresh, for a token that must name the user ids
  // of this moment.
  static JWTClaims current();

  // A compact JSON object of exactly the seven members above, in that order.
  std::string toJson() const;

  // A token's payload: the seven members above, then "iat" and "exp" (Unix
  // seconds) and "jti" (an id no other token shares), in that order.
  std::string payloadJson(std::int64_t issuedAt, std::int64_t expiresAt, const std::string& tokenId) const;
};

}  // namespace murro
