/*
 * Signs HS256 tokens. The secret is derived once, at construction, from key material: either the
 * installed deployment's or material passed in. buildJWT joins a fixed header, the claims' payload
 * (with issue time, expiry and a fresh UUID) and an HMAC-SHA256 over both. Material that yields no
 * valid secret leaves the secret empty, which buildJWT treats as having no key. The destructor
 * wipes the secret's bytes.
 */
#include "net/JWTHelper.h"

#include "net/Base64.h"

#include <openssl/crypto.h>

#include "base/Utf8.h"
#include "base/Uuid.h"
#include "diagnostics/Tracer.h"
#include "net/DeploymentSettings.h"
#include "net/HMacSHA256Murro.h"

namespace murro {
namespace {

constexpr const char* kBuildJWT = "buildJWT(withClaims:)";

std::string installedSecret() {
  const auto deployment = installedDeployment();
  // With no deployment the secret is empty, so buildJWT refuses every token this object is asked
  // for.
  if (!deployment) return "";
  return JWTHelper::useKey(deployment->jwtKeyMaterial).value_or("");
}

std::string installedAccessId() {
  const auto deployment = installedDeployment();
  return deployment ? deployment->jwtAccessId : "";
}

}  // namespace

JWTHelper::JWTHelper(Clock clock)
    : secret_(installedSecret()), accessId_(installedAccessId()), clock_(std::move(clock)) {}

JWTHelper::JWTHelper(const std::vector<std::uint32_t>& keyMaterial, std::string accessId, Clock clock)
    : secret_(useKey(keyMaterial).value_or("")), accessId_(std::move(accessId)), clock_(std::move(clock)) {}

// OPENSSL_cleanse overwrites the bytes in a way the compiler may not drop as a dead store.
JWTHelper::~JWTHelper() { OPENSSL_cleanse(secret_.data(), secret_.size()); }

std::optional<std::string> JWTHelper::useKey(const std::vector<std::uint32_t>& key) {
  std::string secret;
  for (std::size_t i = 0; i < key.size(); ++i) {
    // The shift cycles 1, 2, 0: element 0 shifts by 1, element 1 by 2, element 2 not at all, and
    // element 3 by 1 again.
    const std::uint32_t scalar = key[i] >> ((i + 1) % 3);
    // Values above U+10FFFF or in the surrogate range have no UTF-8 form. The partial secret is
    // wiped before giving up, so no fragment of it lingers in freed memory.
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF)) {
      OPENSSL_cleanse(secret.data(), secret.size());
      return std::nullopt;
    }
    appendUtf8(secret, scalar);
  }
  return secret;
}

std::string JWTHelper::base64Url(const std::string& bytes) { return base64UrlEncode(bytes); }

std::optional<std::string> JWTHelper::buildJWT(const JWTClaims& claims) {
  // An empty secret would sign tokens anyone can forge; refuse instead.
  if (secret_.empty()) {
    MURRO_TRACE_ERROR(kBuildJWT, "Error signing JWT: no signing key (the deployment supplies no key material)");
    return std::nullopt;
  }
  // Whole seconds, as NumericDate is read everywhere; rounding down keeps
  // "iat" from lying ahead of the device's own present.
  const std::int64_t issuedAt = std::chrono::floor<std::chrono::seconds>(clock_()).time_since_epoch().count();
  // "exp" is "iat" plus kTokenLifetime; for example, iat 1000 gives exp 4600. Each call draws a
  // new UUID for "jti".
  const std::string payload = claims.payloadJson(issuedAt, issuedAt + kTokenLifetime.count(), makeUuidString());
  // The signing input is base64url(header) + "." + base64url(payload). The header literal is
  // fixed, so every token declares HS256.
  const std::string signingInput = base64Url(R"({"alg":"HS256","typ":"JWT"})") + "." + base64Url(payload);
  HMacSHA256Murro mac(reinterpret_cast<const std::uint8_t*>(secret_.data()), secret_.size());
  const Bytes signature =
      mac.generateSHA256(reinterpret_cast<const std::uint8_t*>(signingInput.data()), signingInput.size());
  // An empty MAC is taken as a signing failure rather than being sent as a token with an empty
  // signature.
  if (signature.empty()) {
    MURRO_TRACE_ERROR(kBuildJWT, "Error signing JWT: HMAC-SHA256 failed");
    return std::nullopt;
  }
  // The raw signature bytes become the third, base64url-encoded part of the token.
  return signingInput + "." + base64Url(std::string(signature.begin(), signature.end()));
}

}  // namespace murro
