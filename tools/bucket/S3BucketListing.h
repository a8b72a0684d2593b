#pragma once
// Reading back what reached the bucket: a SigV4-signed ListObjectsV2
// request and its answer, for reports and checks outside the upload path
// (the SDK itself never lists the bucket).
#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "net/DeploymentSettings.h"
#include "platform/Http.h"

namespace murro {

struct S3ObjectInfo {
  std::string key;
  std::uint64_t size = 0;
  bool operator==(const S3ObjectInfo&) const = default;
};

struct S3ListPage {
  std::vector<S3ObjectInfo> objects;
  std::optional<std::string> continuationToken;  // present while more pages follow
};

// A signed GET of one page of the objects under `prefix`.
HttpRequest makeListObjectsRequest(const ObjectStorageSettings& storage, const std::string& accessKey,
                                   const std::string& secretKey, const std::string& prefix, Date now,
                                   const std::optional<std::string>& continuationToken = std::nullopt);

// A ListBucketResult document; an error for anything else.
Result<S3ListPage> parseListObjects(const std::string& xml);

// Every object under `prefix` in the deployment's bucket, page after page,
// over a transport of its own (blocking the caller until the last page or
// the first failure). Plain http only where the deployment allows it.
Result<std::vector<S3ObjectInfo>> listBucketObjects(const DeploymentSettings& deployment, const std::string& accessKey,
                                                    const std::string& secretKey, const std::string& prefix, Date now);

// A signed GET of one object.
HttpRequest makeGetObjectRequest(const ObjectStorageSettings& storage, const std::string& accessKey,
                                 const std::string& secretKey, const std::string& key, Date now);

// One object's bytes, over a transport of its own (blocking the caller).
Result<std::string> fetchBucketObject(const DeploymentSettings& deployment, const std::string& accessKey,
                                      const std::string& secretKey, const std::string& key, Date now);

// Percent-encoding as SigV4 canonical requests want it: everything but
// A-Z a-z 0-9 - _ . ~ encoded, "/" too unless `keepSlash`.
std::string sigV4UriEncode(const std::string& text, bool keepSlash = false);

}  // namespace murro
