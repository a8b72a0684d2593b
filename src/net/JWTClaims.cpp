/*
 * Builds the identity claims that signed tokens carry from the app, SDK and host-device context,
 * and renders them as compact JSON in a fixed member order. instance caches one record for the
 * process, while current reads the context afresh on each call. toJson and payloadJson both start
 * from the same seven-member object, and payloadJson appends the time and id claims after it.
 */
#include "net/JWTClaims.h"

#include <nlohmann/json.hpp>

#include "app/AppIdentity.h"
#include "app/HostDevice.h"
#include "app/SdkVersion.h"

namespace murro {

const JWTClaims& JWTClaims::instance() {
  // A function-local static is initialised once, thread-safely, on the first call; every later
  // call returns that same record.
  static const JWTClaims claims = current();
  return claims;
}

JWTClaims JWTClaims::current() {
  // The platform claim is always 1 here, whatever the host reports.
  return JWTClaims{
      AppIdentity::thirdPartyUserId(), AppIdentity::appId(), 1, SdkVersion::number(), AppIdentity::appVersion(),
      HostDevice::osVersion(),         AppIdentity::userId()};
}

namespace {

// ordered_json keeps insertion order, so the members are serialised in exactly the order listed
// here.
nlohmann::ordered_json identities(const JWTClaims& c) {
  return {{"third_party_user_id", c.third_party_user_id},
          {"app_id", c.app_id},
          {"platform", c.platform},
          {"sdk_version", c.sdk_version},
          {"app_version", c.app_version},
          {"platform_version", c.platform_version},
          {"user_id", c.user_id}};
}

// Texts that are not UTF-8 cannot go into JSON; they go in replaced rather
// than failing the token.
std::string compact(const nlohmann::ordered_json& json) {
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace

std::string JWTClaims::toJson() const { return compact(identities(*this)); }

std::string JWTClaims::payloadJson(std::int64_t issuedAt, std::int64_t expiresAt, const std::string& tokenId) const {
  nlohmann::ordered_json json = identities(*this);
  // Set after the identities, so "iat", "exp" and "jti" always come last in the payload.
  json["iat"] = issuedAt;
  json["exp"] = expiresAt;
  json["jti"] = tokenId;
  return compact(json);
}

}  // namespace murro
