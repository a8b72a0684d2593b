#include "net/JWTClaims.h"

#include <nlohmann/json.hpp>

#include "sdk/PellikAppContext.h"

namespace murro {

const JWTClaims& JWTClaims::instance() {
  static const JWTClaims claims{PellikAppContext::thirdPartyUserId(), PellikAppContext::appId(), 1,
                                PellikAppContext::sdkVersion(),       PellikAppContext::appVersion(),
                                PellikAppContext::iOSVersion(),       PellikAppContext::userId()};
  return claims;
}

std::string JWTClaims::toJson() const {
  nlohmann::ordered_json json{{"third_party_user_id", third_party_user_id},
                              {"app_id", app_id},
                              {"platform", platform},
                              {"sdk_version", sdk_version},
                              {"app_version", app_version},
                              {"platform_version", platform_version},
                              {"user_id", user_id}};
  // Texts that are not UTF-8 cannot go into JSON; they go in replaced rather
  // than failing the token.
  return json.dump(-1, ' ', false, nlohmann::ordered_json::error_handler_t::replace);
}

}  // namespace murro
