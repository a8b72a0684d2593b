#pragma once
// Signs the tokens that requests to the survey and place services carry:
// HS256 JSON Web Tokens (RFC 7519, JWS compact form) under a secret assembled
// at run time from the deployment's key material. The secret lives only in
// this object's memory: it is never logged, traced, stored or shown.
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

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
  // From the installed deployment; without one there is no secret and every
  // token is refused.
  JWTHelper();
  JWTHelper(const std::vector<std::uint32_t>& keyMaterial, std::string accessId);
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
};

}  // namespace murro
