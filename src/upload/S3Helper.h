#pragma once
// The pieces of a signed browser-form POST into an S3 bucket: where to post,
// the dated object key, the credential scope, the upload policy and its
// AWS Signature Version 4. The service endpoint, bucket, region and
// addressing style belong to the deployment, so they are read from its
// settings when a request is built rather than fixed at construction.
#include <functional>
#include <optional>
#include <string>

#include "base/Date.h"
#include "net/Base64.h"
#include "net/DeploymentSettings.h"

namespace murro {

// The scheme, host[:port] and path (no trailing slash) of an endpoint URL;
// none when it has no scheme or host.
struct EndpointUrlParts {
  std::string scheme, authority, path;
};
std::optional<EndpointUrlParts> splitEndpointUrl(const std::string& url);

class IS3Helper {
 public:
  virtual ~IS3Helper() = default;
  // The address the form is posted to; empty without object-storage settings.
  virtual std::string getHost() = 0;
  // The address of `bucket` on the deployment's object storage, in its
  // addressing style; empty without object-storage settings.
  virtual std::string getBaseURL(const std::string& bucket) = 0;
  virtual std::string getURLDirectoryPath(const std::string& fileName, Date date) = 0;
  // A name for a new payload's object: "edz_" + the app id without dots +
  // "_" + the user id + "_" + a new UUID + ".gz".
  virtual std::string generateFileName() = 0;
  virtual std::string getCredential(const std::string& accessKey, Date date, const std::string& region,
                                    const std::string& service, const std::string& request) = 0;
  virtual std::optional<std::string> getPolicyWith(const std::string& amzDate, const std::string& permission,
                                                   const std::string& algorithm, const std::string& credentials,
                                                   const std::string& tokenExpiry, int policyExpiryHours) = 0;
  virtual std::string getAmazonSignature(const std::string& policy, const std::string& secretKey,
                                         const std::string& region, const std::string& serviceName,
                                         const std::string& requestName, Date date) = 0;
  // The deployment's object storage (bucket, region, ACL); none when no
  // deployment is installed.
  virtual std::optional<ObjectStorageSettings> storage() = 0;
};

using ObjectStorageProvider = std::function<std::optional<ObjectStorageSettings>()>;

class S3Helper final : public IS3Helper {
 public:
  // `storage` null reads the installed deployment's settings on every use.
  S3Helper(std::string folder, std::string environment = "production", std::string version = "2016-04",
           ObjectStorageProvider storage = nullptr);

  std::string getHost() override;
  std::string getBaseURL(const std::string& bucket) override;
  std::string getURLDirectoryPath(const std::string& fileName, Date date) override;
  std::string generateFileName() override;
  std::string getCredential(const std::string& accessKey, Date date, const std::string& region,
                            const std::string& service, const std::string& request) override;
  std::optional<std::string> getPolicyWith(const std::string& amzDate, const std::string& permission,
                                           const std::string& algorithm, const std::string& credentials,
                                           const std::string& tokenExpiry, int policyExpiryHours) override;
  std::string getAmazonSignature(const std::string& policy, const std::string& secretKey, const std::string& region,
                                 const std::string& serviceName, const std::string& requestName, Date date) override;
  std::optional<ObjectStorageSettings> storage() override;

  const std::string& folder() const { return folder_; }

 private:
  const std::string folder_;
  const std::string environment_;
  const std::string version_;
  const ObjectStorageProvider storage_;
};

// Date texts of the request, all in UTC (x-amz-date is DateTextForm::amzDate).
std::string credentialDateText(Date date);    // yyyyMMdd
std::string policyExpirationText(Date date);  // yyyy-MM-dd'T'HH:mm:ss.SSS'Z'

// The SigV4 signing key for a day, region, service and request type.
std::string sigV4SigningKey(const std::string& secretKey, const std::string& dateStamp, const std::string& region,
                            const std::string& service, const std::string& request);
// HMAC-SHA256 and hex are net/HMacSHA256Murro's.
std::string sha256Hex(const std::string& data);

}  // namespace murro
