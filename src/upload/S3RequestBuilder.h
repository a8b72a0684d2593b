#pragma once
// Turns one payload into a signed browser-form POST: a fresh dated object
// key, the upload policy, its signature, and the multipart body that carries
// them ahead of the payload.
#include <memory>
#include <optional>
#include <string>

#include "base/Date.h"
#include "platform/Http.h"
#include "upload/S3Helper.h"

namespace murro {

class IConfigurationManager;

// A signed form POST and the object key it posts the payload under.
struct S3PostRequest : HttpRequest {
  std::string objectKey;
};

class IS3RequestBuilder {
 public:
  virtual ~IS3RequestBuilder() = default;
  // None when no request can be made (no endpoint, no policy).
  virtual std::optional<S3PostRequest> build(const std::string& data, Date date) = 0;
};

class S3RequestBuilder final : public IS3RequestBuilder {
 public:
  // `configManager` null means the process-wide manager; it supplies the keys.
  explicit S3RequestBuilder(std::shared_ptr<IS3Helper> helper,
                            std::shared_ptr<IConfigurationManager> configManager = nullptr);

  std::optional<S3PostRequest> build(const std::string& data, Date date) override;

  static constexpr const char* kBoundary = "DataBoundry21321312ASdsa123";
  static constexpr const char* kService = "s3";
  static constexpr const char* kRequestType = "aws4_request";
  static constexpr const char* kAlgorithm = "AWS4-HMAC-SHA256";
  static constexpr const char* kExpires = "86400";
  static constexpr int kPolicyExpiryHours = 6;

  // The form fields in the order they are sent; every one but the signature
  // and the policy itself has its condition in the policy.
  struct FormFields {
    std::string credential, amzDate, signature, acl, key, policy;
  };
  static std::string multipartBody(const FormFields& fields, const std::string& data);

 private:
  std::optional<S3PostRequest> buildSignedRequest(const std::string& url, const std::string& path, Date date,
                                                  const std::string& data);

  const std::shared_ptr<IS3Helper> helper_;
  const std::shared_ptr<IConfigurationManager> configManager_;
};

// The keys travel in the configuration in a wrapped form: a prefix of
// `dropCount` characters, then Base64 of the UTF-8 key. A text of fewer than
// five characters, or one that does not decode to UTF-8, gives an empty key.
std::string unwrapKey(const std::string& text, std::size_t dropCount);
inline std::string unwrapAccessKey(const std::string& text) { return unwrapKey(text, 5); }
inline std::string unwrapSecretKey(const std::string& text) { return unwrapKey(text, 4); }

}  // namespace murro
