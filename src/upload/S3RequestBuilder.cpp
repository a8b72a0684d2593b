/*
 * Turns one payload into a signed multipart POST. `build` asks the helper for a new object key and
 * the host, and gives up when there is no host. `buildSignedRequest` unwraps the keys from
 * configuration, takes the region and ACL from the storage settings, and has the helper make the
 * credential, policy and signature. `multipartBody` writes those fields ahead of the file part.
 * Every value put into the policy is the same string later posted as a field, which is what lets
 * the store's check pass.
 */
#include "upload/S3RequestBuilder.h"

#include "base/DateText.h"
#include "base/Utf8.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/Tracer.h"
#include "net/AnswerLimits.h"

namespace murro {
namespace {

constexpr const char* kBuild = "build(_:date:)";
constexpr const char* kBuildSigned = "buildSignedRequest(url:path:date:data:)";

// Each field is one part: a boundary line, a Content-Disposition header, a blank line, the value,
// then CRLF.
void appendField(std::string& body, const char* name, const std::string& value) {
  body += "--";
  body += S3RequestBuilder::kBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"";
  body += name;
  body += "\"\r\n\r\n";
  body += value;
  body += "\r\n";
}

}  // namespace

std::string unwrapKey(const std::string& text, std::size_t dropCount) {
  // With the wrappers' `dropCount` of at most five, this length check also keeps `substr` inside
  // the text.
  if (text.size() < 5) return "";
  auto decoded = base64DecodeIgnoringUnknown(text.substr(dropCount));
  if (!decoded || !isWellFormedUtf8(*decoded)) return "";
  return *decoded;
}

S3RequestBuilder::S3RequestBuilder(std::shared_ptr<IS3Helper> helper,
                                   std::shared_ptr<IConfigurationManager> configManager)
    : helper_(std::move(helper)),
      configManager_(configManager ? std::move(configManager) : ConfigurationManager::instance()) {}

std::string S3RequestBuilder::multipartBody(const FormFields& fields, const std::string& data) {
  // The filename is the key after its last slash; a key with no slash gives npos + 1 = 0, so the
  // whole key is used.
  const std::string fileName = fields.key.substr(fields.key.rfind('/') + 1);
  std::string body;
  body.reserve(data.size() + fields.policy.size() + 1024);
  appendField(body, "x-amz-algorithm", kAlgorithm);
  appendField(body, "x-amz-credential", fields.credential);
  appendField(body, "x-amz-date", fields.amzDate);
  appendField(body, "x-amz-expires", kExpires);
  appendField(body, "x-amz-signature", fields.signature);
  appendField(body, "acl", fields.acl);
  appendField(body, "key", fields.key);
  appendField(body, "policy", fields.policy);
  // The file part comes last, after every field the policy checks.
  body += "--";
  body += kBoundary;
  body += "\r\nContent-Disposition: form-data; name=\"file\"; filename=\"" + fileName + "\"\r\n";
  body += "Content-Type: application/octet-stream\r\n\r\n";
  body += data;
  // The closing boundary carries a trailing "--".
  body += "\r\n--";
  body += kBoundary;
  body += "--\r\n";
  return body;
}

std::optional<S3PostRequest> S3RequestBuilder::build(const std::string& data, Date date) {
  // The path is made before the host is checked, so a failure trace can name it.
  const std::string path = helper_->getURLDirectoryPath(helper_->generateFileName(), date);
  const std::string url = helper_->getHost();
  if (url.empty()) {
    MURRO_TRACE_ERROR(kBuild, "couldn't create url from " + path);
    return std::nullopt;
  }
  return buildSignedRequest(url, path, date, data);
}

std::optional<S3PostRequest> S3RequestBuilder::buildSignedRequest(const std::string& url, const std::string& path,
                                                                  Date date, const std::string& data) {
  const std::string amzDate = formatDateText(date, DateTextForm::amzDate);
  const Configuration config = configManager_->getConfiguration();
  const Configuration fallback = ConfigurationManager::defaultConfiguration();
  // Each key is the configuration's, else the default configuration's, else empty. An empty text
  // is under five characters, so it unwraps to an empty key.
  const std::string secret = unwrapSecretKey(config.sKey.value_or(fallback.sKey.value_or("")));
  const std::string accessKey = unwrapAccessKey(config.aKey.value_or(fallback.aKey.value_or("")));
  const auto storage = helper_->storage();
  const std::string region = storage ? storage->region : "";
  // The canned ACL of uploaded objects is the deployment's ("private" unless
  // it says otherwise): the objects hold users' location data.
  const std::string acl = storage ? storage->uploadAcl : "private";

  FormFields fields;
  fields.amzDate = amzDate;
  fields.credential = helper_->getCredential(accessKey, date, region, kService, kRequestType);
  fields.acl = acl;
  fields.key = path;
  // The policy gets the same credential string and ACL that are posted as fields.
  auto policy = helper_->getPolicyWith(amzDate, acl, kAlgorithm, fields.credential, kExpires, kPolicyExpiryHours);
  if (!policy) {
    MURRO_TRACE(kBuildSigned, "Build request error: nil policy");
    return std::nullopt;
  }
  fields.policy = std::move(*policy);
  fields.signature = helper_->getAmazonSignature(fields.policy, secret, region, kService, kRequestType, date);
  MURRO_TRACE(kBuildSigned, "built request with url: " + url + " and path " + path);

  S3PostRequest request;
  request.objectKey = path;
  request.method = "POST";
  request.url = url;
  request.timeout = std::chrono::seconds(60);
  // The answer is only an acknowledgement, so its size is capped.
  request.maxAnswerBytes = kAcknowledgementAnswerBytes;
  request.body = multipartBody(fields, data);
  request.headers = {{"Content-Type", std::string("multipart/form-data; boundary=") + kBoundary},
                     {"Content-Length", std::to_string(request.body.size())}};
  return request;
}

}  // namespace murro
