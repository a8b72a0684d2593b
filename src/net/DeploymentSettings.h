#pragma once
// Everything that belongs to one deployment of the SDK rather than to the
// SDK itself: where its services live, the token key material and access id,
// the error-notice key, the reachability probe host, the object store,
// whether plain http may be used, and where the offline geocoder's data is.
// None of it is compiled in; a host (or the simulator, or a test) loads one
// JSON file and installs it before start.
#include <chrono>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

#include "base/Result.h"
#include "platform/LocationSource.h"

namespace murro {

enum class S3AddressingStyle { virtualHosted, path };

struct ObjectStorageSettings {
  std::string endpoint;  // base URL of the S3 service
  std::string bucket;
  std::string region;
  S3AddressingStyle addressingStyle = S3AddressingStyle::virtualHosted;
  std::string uploadAcl = "private";
};

struct DeploymentSettings {
  // Service base URLs: scheme, host, optional port and path; no query,
  // fragment or user info; no trailing slash.
  std::string configurationServiceUrl;
  std::string placesServiceUrl;
  std::string surveyServiceUrl;
  std::string metricsServiceUrl;

  std::vector<std::uint32_t> jwtKeyMaterial;  // 36 elements
  std::string jwtAccessId;                    // lower-case hyphenated UUID

  std::string errorNoticeApiKey;  // 8 lower-case hexadecimal characters
  std::string errorNotifierUrl;   // the publisher's web address, sent inside notices

  std::string reachabilityHost;  // host name or IPv4 address

  ObjectStorageSettings objectStorage;

  bool allowPlainHttp = false;

  // The offline geocoder's data file, when not the one installed beside the
  // library. load() makes a relative path relative to the settings file's
  // directory; parse() leaves it as written.
  std::optional<std::string> geocoderDataPath;

  // Where a Linux device gets its fixes ("location_source": "auto", "gpsd",
  // "geoclue" or "none"; auto when absent), gpsd's address ("gpsd_address":
  // "host:port"), and how visits are found in the fixes ("visit_detection":
  // {"radius_m", "minutes"}; the simulator takes these too) and how often a
  // resting receiver looks for a departure ("check_minutes" in it, 1 to 60).
  std::optional<LocationSourceKind> locationSource;
  std::optional<std::string> gpsdAddress;
  std::optional<StayPointSettings> visitDetection;
  std::optional<std::chrono::seconds> visitCheckInterval;

  // How many bytes the event files, the payloads waiting and the SDK's
  // databases may take together ("storage": {"max_bytes": N}); over it the
  // oldest unsent data goes first. A device with little flash must not be
  // filled by a long time offline.
  static constexpr std::uint64_t kDefaultStorageMaxBytes = 64ull << 20;
  static constexpr std::uint64_t kMinStorageMaxBytes = 1ull << 20;
  static constexpr std::uint64_t kMaxStorageMaxBytes = 4ull << 30;
  std::uint64_t storageMaxBytes = kDefaultStorageMaxBytes;

  // Strict: unknown or repeated keys, missing members, wrong types and values
  // out of form are all errors, each naming the member at fault. Error texts
  // never repeat a secret value.
  static Result<DeploymentSettings> parse(const std::string& json);
  static Result<DeploymentSettings> load(const std::string& path);
};

// The process-wide settings; none until a deployment is installed, in which
// case everything that needs one (plain http above all) is refused.
std::shared_ptr<const DeploymentSettings> installedDeployment();
void installDeployment(std::shared_ptr<const DeploymentSettings> settings);

}  // namespace murro
