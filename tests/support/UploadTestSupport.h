#pragma once
// Helpers for the upload tests: compressed event files written with zlib,
// configurations carrying wrapped keys, and the local deployment's object
// storage pointed at a given endpoint.
#include <zlib.h>

#include <filesystem>
#include <fstream>
#include <iterator>
#include <memory>
#include <stdexcept>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "config/ConfigurationChangeListener.h"
#include "net/DeploymentSettings.h"
#include "upload/S3Helper.h"

namespace murro::testing {

// A gzip file holding `content` (one member), as rollover leaves them.
inline void writeGzipFile(const std::string& path, const std::string& content) {
  std::filesystem::create_directories(std::filesystem::path(path).parent_path());
  gzFile f = gzopen(path.c_str(), "wb6");
  if (!f) throw std::runtime_error("gzopen failed: " + path);
  if (!content.empty() && gzwrite(f, content.data(), static_cast<unsigned>(content.size())) <= 0) {
    gzclose(f);
    throw std::runtime_error("gzwrite failed: " + path);
  }
  gzclose(f);
}

// Every member of a concatenation of gzip members, inflated and joined.
inline std::string gunzipAll(const std::string& data) {
  std::string out;
  z_stream zs{};
  if (inflateInit2(&zs, 16 + MAX_WBITS) != Z_OK) throw std::runtime_error("inflateInit2");
  zs.next_in = reinterpret_cast<Bytef*>(const_cast<char*>(data.data()));
  zs.avail_in = static_cast<uInt>(data.size());
  char buf[16384];
  while (true) {
    zs.next_out = reinterpret_cast<Bytef*>(buf);
    zs.avail_out = sizeof buf;
    const int rc = inflate(&zs, Z_NO_FLUSH);
    out.append(buf, sizeof buf - zs.avail_out);
    if (rc == Z_STREAM_END) {
      if (zs.avail_in == 0) break;
      inflateReset(&zs);  // the next member
    } else if (rc != Z_OK) {
      inflateEnd(&zs);
      throw std::runtime_error("not gzip data");
    }
  }
  inflateEnd(&zs);
  return out;
}

// The transport form the configuration delivers a key in.
inline std::string wrapAccessKey(const std::string& key) { return "AKWRP" + base64Encode(key); }
inline std::string wrapSecretKey(const std::string& key) { return "SKWR" + base64Encode(key); }

// The keys the gateway script creates its user with.
inline const std::string kGatewayAccessKey = "MURROLOCALACCESSKEY1";
inline const std::string kGatewaySecretKey = "murro-local-secret-key-for-the-gateway";

// A configuration manager that hands out one fixed configuration.
class FixedConfigurationManager final : public IConfigurationManager {
 public:
  explicit FixedConfigurationManager(Configuration config) : config_(std::move(config)) {}
  Configuration getConfiguration() override { return config_; }
  void addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener>) override {}
  void removeFromConfigurationChangeCallBack(const std::shared_ptr<ConfigurationChangeListener>&) override {}

 private:
  Configuration config_;
};

inline std::shared_ptr<FixedConfigurationManager> configWithKeys(const std::string& accessKey,
                                                                 const std::string& secretKey) {
  Configuration c;
  c.aKey = wrapAccessKey(accessKey);
  c.sKey = wrapSecretKey(secretKey);
  return std::make_shared<FixedConfigurationManager>(c);
}

inline ObjectStorageSettings localStorage(const std::string& endpoint, const std::string& acl = "private") {
  ObjectStorageSettings s;
  s.endpoint = endpoint;
  s.bucket = "incoming-data-tavlo";
  s.region = "us-east-1";
  s.addressingStyle = S3AddressingStyle::path;
  s.uploadAcl = acl;
  return s;
}

}  // namespace murro::testing

namespace murro::testing {

// The example deployment with its object storage at `endpoint`.
inline std::shared_ptr<const DeploymentSettings> localDeploymentWithStorageAt(const std::string& endpoint) {
  std::ifstream in(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  std::string json((std::istreambuf_iterator<char>(in)), {});
  const std::string example = "http://127.0.0.1:7480";
  json.replace(json.find(example), example.size(), endpoint);
  auto parsed = DeploymentSettings::parse(json);
  if (!parsed) throw std::runtime_error(parsed.error());
  return std::make_shared<const DeploymentSettings>(std::move(parsed).value());
}

}  // namespace murro::testing

#include "events/OldFileDeleter.h"
#include "scheduling/OperationDispatcher.h"
#include "upload/MurroEventUploader.h"

namespace murro::testing {

class AlwaysOnWifi final : public INetworkHelper {
 public:
  bool isConnectedToWifi() override { return true; }
};

// An uploader's parts for tests: attempts run inline on the caller's thread,
// Wi-Fi is always there, and no alarm is made unless the test adds a factory.
inline MurroEventUploaderParts testUploaderParts(std::shared_ptr<IDataFileSender> sender,
                                                 std::shared_ptr<IEventDataDirectory> directory,
                                                 std::shared_ptr<IFileManager> fileManager,
                                                 std::shared_ptr<ISdkEventRecorder> recorder) {
  MurroEventUploaderParts parts;
  parts.createHttpDataDirectorySender = [](std::shared_ptr<IDataFileSender> s, std::shared_ptr<IFileManager> m) {
    return std::make_shared<EventHttpDataDirectorySender>(std::move(s), std::move(m));
  };
  parts.dataFileSender = std::move(sender);
  parts.oldFileDeleter = std::make_shared<OldFileDeleter>(fileManager, recorder);
  parts.uploadDispatcher = std::make_shared<InlineOperationDispatcher>();
  parts.dataDirectory = std::move(directory);
  parts.networkHelper = std::make_shared<AlwaysOnWifi>();
  parts.fileManager = std::move(fileManager);
  parts.recorder = std::move(recorder);
  return parts;
}

}  // namespace murro::testing
