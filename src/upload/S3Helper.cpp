/*
 * Builds the parts of a signed form POST into an S3 bucket: the post address, in virtual-hosted or
 * path style, a dated object key, the credential scope, a Base64 JSON policy and its SigV4
 * signature. The storage settings come through `storage_` on each call, so `getHost`, `getBaseURL`
 * and `getPolicyWith` each read them afresh and may see a different deployment. The credential,
 * policy and signature are derived from the same date and strings, and the store checks them
 * against each other, so a change to one format must match the others.
 */
#include "upload/S3Helper.h"

#include <openssl/evp.h>

#include <chrono>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/AppClock.h"
#include "app/AppIdentity.h"
#include "base/DateText.h"
#include "base/Uuid.h"
#include "diagnostics/Tracer.h"
#include "net/HMacSHA256Murro.h"

namespace murro {
namespace {

// Dots are removed so the app id fits the underscore-separated key: "com.example.app" becomes
// "comexampleapp".
std::string appIdWithoutDots() {
  std::string id = AppIdentity::appId();
  std::erase(id, '.');
  return id;
}

}  // namespace

std::optional<EndpointUrlParts> splitEndpointUrl(const std::string& url) {
  const auto sep = url.find("://");
  if (sep == std::string::npos || sep == 0) return std::nullopt;
  const auto rest = url.substr(sep + 3);
  const auto slash = rest.find('/');
  EndpointUrlParts parts{url.substr(0, sep), rest.substr(0, slash),
                         slash == std::string::npos ? "" : rest.substr(slash)};
  if (parts.authority.empty()) return std::nullopt;
  while (!parts.path.empty() && parts.path.back() == '/') parts.path.pop_back();
  return parts;
}

std::string credentialDateText(Date date) { return formatUtc(date, "%Y%m%d"); }

std::string policyExpirationText(Date date) { return formatUtc(date, "%FT%TZ", UtcPrecision::milliseconds); }

// The digest length comes back in `len`: 32 bytes for SHA-256, so 64 hex characters.
std::string sha256Hex(const std::string& data) {
  unsigned char out[EVP_MAX_MD_SIZE];
  unsigned int len = 0;
  EVP_Digest(data.data(), data.size(), out, &len, EVP_sha256(), nullptr);
  return lowerHex(std::string_view(reinterpret_cast<const char*>(out), len));
}

std::string sigV4SigningKey(const std::string& secretKey, const std::string& dateStamp, const std::string& region,
                            const std::string& service, const std::string& request) {
  // Each HMAC is keyed by the previous result: the day, then region, service and request type. The
  // "AWS4" prefix on the secret is part of the SigV4 scheme.
  const std::string kDate = hmacSha256("AWS4" + secretKey, dateStamp);
  const std::string kRegion = hmacSha256(kDate, region);
  const std::string kService = hmacSha256(kRegion, service);
  return hmacSha256(kService, request);
}

S3Helper::S3Helper(std::string folder, std::string environment, std::string version, ObjectStorageProvider storage)
    : folder_(std::move(folder)),
      environment_(std::move(environment)),
      version_(std::move(version)),
      storage_(storage ? std::move(storage) : ObjectStorageProvider([]() -> std::optional<ObjectStorageSettings> {
        // With no provider given, the installed deployment is looked up on every call, so a
        // deployment installed later is used without rebuilding the helper.
        auto deployment = installedDeployment();
        if (!deployment) return std::nullopt;
        return deployment->objectStorage;
      })) {}

std::optional<ObjectStorageSettings> S3Helper::storage() { return storage_(); }

std::string S3Helper::getHost() {
  const auto settings = storage();
  if (!settings) return "";
  return getBaseURL(settings->bucket);
}

std::string S3Helper::getBaseURL(const std::string& bucket) {
  const auto settings = storage();
  // An empty bucket gives an empty address, the same as missing settings, and callers treat empty
  // as "no endpoint".
  if (!settings || bucket.empty()) return "";
  const auto parts = splitEndpointUrl(settings->endpoint);
  if (!parts) return "";
  // The real service takes the bucket in the host name; local S3-compatible
  // servers on an IP address can only take it in the path.
  if (settings->addressingStyle == S3AddressingStyle::virtualHosted)
    return parts->scheme + "://" + bucket + "." + parts->authority + parts->path;
  return parts->scheme + "://" + parts->authority + parts->path + "/" + bucket;
}

std::string S3Helper::generateFileName() {
  return "edz_" + appIdWithoutDots() + "_" + AppIdentity::userId() + "_" + makeUuidString() + ".gz";
}

std::string S3Helper::getURLDirectoryPath(const std::string& fileName, Date date) {
  const auto dot = fileName.rfind('.');
  const std::string stem = dot == std::string::npos ? fileName : fileName.substr(0, dot);
  const std::string ext = dot == std::string::npos ? "" : fileName.substr(dot + 1);
  // Only the part of the stem before its first underscore is kept; the app id, user id and a new
  // UUID replace the rest. So "edz_x_y_z.gz" becomes "edz_<appid>_<user>_<newuuid>.gz", and a name
  // without an underscore keeps its whole stem.
  std::string keyName =
      stem.substr(0, stem.find('_')) + "_" + appIdWithoutDots() + "_" + AppIdentity::userId() + "_" + makeUuidString();
  if (!ext.empty()) keyName += "." + ext;
  // The key starts with "ios/", which the policy's starts-with condition requires. The date
  // partitions (y=, m=, d=, h=) are in UTC.
  return "ios/" + environment_ + "/" + folder_ + "/v=" + version_ + formatUtc(date, "/y=%Y/m=%m/d=%d/h=%H/") + keyName;
}

std::string S3Helper::getCredential(const std::string& accessKey, Date date, const std::string& region,
                                    const std::string& service, const std::string& request) {
  return accessKey + "/" + credentialDateText(date) + "/" + region + "/" + service + "/" + request;
}

std::optional<std::string> S3Helper::getPolicyWith(const std::string& amzDate, const std::string& permission,
                                                   const std::string& algorithm, const std::string& credentials,
                                                   const std::string& tokenExpiry, int policyExpiryHours) {
  const auto settings = storage();
  const std::string bucket = settings ? settings->bucket : "";
  // If `amzDate` does not parse, the expiration is counted from now instead, so the policy still
  // lasts `policyExpiryHours` (six from the request builder).
  const Date start = parseDateText(amzDate, DateTextForm::amzDate).value_or(AppClock::now());
  const Date expiration = start + std::chrono::hours(policyExpiryHours);
  const auto condition = [](const char* name, const std::string& value) {
    nlohmann::ordered_json member;
    member[name] = value;
    return member;
  };
  nlohmann::ordered_json conditions = nlohmann::ordered_json::array();
  conditions.push_back(condition("bucket", bucket));
  conditions.push_back(condition("acl", permission));
  conditions.push_back(condition("x-amz-algorithm", algorithm));
  conditions.push_back(condition("x-amz-credential", credentials));
  conditions.push_back(condition("x-amz-date", amzDate));
  conditions.push_back(condition("x-amz-expires", tokenExpiry));
  // ordered_json keeps insertion order, so the policy text and its signature are stable for the
  // same inputs.
  conditions.push_back(nlohmann::ordered_json::array({"starts-with", "$key", "ios"}));
  nlohmann::ordered_json policy;
  policy["expiration"] = policyExpirationText(expiration);
  policy["conditions"] = std::move(conditions);
  std::string text;
  try {
    // The signature covers the Base64 of exactly this text, and the same Base64 is posted as the
    // policy field.
    text = policy.dump(2);
  } catch (const nlohmann::json::exception&) {
    // Only text that is not UTF-8 (a key or bucket from outside) gets here.
    MURRO_TRACE_ERROR("getPolicyWith(amzDate:permission:algorithm:credentials:tokenExpiry:policyExpiryHours:)",
                      "Error while converting dictionary to string");
    return std::nullopt;
  }
  return base64Encode(text);
}

std::string S3Helper::getAmazonSignature(const std::string& policy, const std::string& secretKey,
                                         const std::string& region, const std::string& serviceName,
                                         const std::string& requestName, Date date) {
  // The signing key uses the same yyyyMMdd day as the credential, so both must be built from one
  // date.
  const std::string signingKey = sigV4SigningKey(secretKey, credentialDateText(date), region, serviceName, requestName);
  return lowerHex(hmacSha256(signingKey, policy));
}

}  // namespace murro
