#pragma once
// Signs the tokens that requests to the survey and place services carry:
// HS256 JSON Web Tokens (RFC 7519, JWS compact form) under a secret assembled
// at run time from the deployment's key material. The secret lives only in
// this object's memory: it is never logged, traced, stored or shown.
//
// Tokens travel in URLs, so they end up in server and proxy logs; each one
// therefore expires. A token is issued ("iat") at the device's present and
// expires ("exp") kTokenLifetime later; "jti" names it alone. An hour is long
// enough to outlive a request and its retries and to serve a device whose
// clock runs somewhat slow (verifiers add a few minutes of leeway on top),
// and short enough that a token copied out of a log is soon worthless. The
// trade-off: a device whose clock is more than an hour behind the verifier's
// makes tokens that arrive expired, and one far ahead makes tokens that live
// longer than an hour by the verifier's clock, which is why a verifier bounds
// a token's lifetime (exp - iat) rather than trusting the device's idea of now.
#include <chrono>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "net/JWTClaims.h"

namespace murro {

class IJWTHelper {
 public:
  virtual ~IJWTHelper() = default;
  virtual const std::string& accessId() const = 0;
  // The compact token, or none (with the error logged) when it cannot be signed.
  virtual std::optional<std::string> buildJWT(const JWTClaims& claims) = 0;
};

class JWTHelper final : public IJWTHelper {
 public:
  static constexpr std::chrono::seconds kTokenLifetime{3600};

  // Where a token's issue time comes from: the SDK's present, which the
  // layer that knows it hands in (virtual in the simulator).
  // REQUIRES: not null.
  using Clock = std::function<Date()>;

  // From the installed deployment; without one there is no secret and every
  // token is refused.
  explicit JWTHelper(Clock clock);
  JWTHelper(const std::vector<std::uint32_t>& keyMaterial, std::string accessId, Clock clock);
  ~JWTHelper() override;
  JWTHelper(const JWTHelper&) = delete;
  JWTHelper& operator=(const JWTHelper&) = delete;

  const std::string& accessId() const override { return accessId_; }
  std::optional<std::string> buildJWT(const JWTClaims& claims) override;

  // The signing secret of some key material: element i (from 1) shifted right
  // by i mod 3, read as a Unicode scalar, in UTF-8. None when an element
  // gives no Unicode scalar. Exposed for the local stand-in services, which
  // verify tokens with the same deployment file.
  static std::optional<std::string> useKey(const std::vector<std::uint32_t>& key);

  // Unpadded base64url, the encoding of every token part.
  static std::string base64Url(const std::string& bytes);

 private:
  std::string secret_;
  std::string accessId_;
  Clock clock_;
};

}  // namespace murro
