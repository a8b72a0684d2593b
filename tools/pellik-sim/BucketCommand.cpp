/*
 * Summarises uploaded objects, either read from a local directory or listed and fetched from the
 * deployment's bucket, and prints the summary as text or as JSON. Fetching needs the deployment
 * settings and the storage keys from the sandbox's held configuration plist. Each object is
 * fetched, saved under its key if asked, decoded and added to one ObjectsSummary before the next
 * is fetched. Failures to fetch or save are reported and counted, and they change the exit code
 * only after every object has been tried.
 */
#include "BucketCommand.h"

#include <chrono>
#include <filesystem>
#include <iostream>
#include <optional>
#include <vector>

#include <nlohmann/json.hpp>

#include "HtmlReport.h"
#include "ObjectsDirectory.h"
#include "OutputFile.h"
#include "S3BucketListing.h"
#include "UploadedObjectReader.h"
#include "config/Configuration.h"
#include "net/DeploymentSettings.h"
#include "platform/PlistCodec.h"
#include "upload/S3RequestBuilder.h"

namespace fs = std::filesystem;

namespace pelliksim {
namespace {

// Prints the fields of the ObjectsSummary result by name; each per-object note appears only when
// that object's entry carries the key. Always returns 0.
int describeBucket(const nlohmann::json& summary, bool asJson) {
  if (asJson) {
    std::cout << summary.dump(2) << "\n";
    return 0;
  }
  std::cout << summary["objects"] << " objects, " << summary["bytes"] << " bytes, " << summary["events"] << " events";
  if (summary["duplicates"] != 0)
    std::cout << " (and " << summary["duplicates"] << " duplicate copies of events counted once, set aside)";
  if (!summary["first_event"].is_null())
    std::cout << " from " << summary["first_event"].get<std::string>() << " to "
              << summary["last_event"].get<std::string>();
  std::cout << "\n\nby type:\n";
  for (const auto& [type, count] : summary["events_by_type"].items())
    std::cout << "  " << type << ": " << count << "\n";
  std::cout << "\nobjects:\n";
  for (const auto& o : summary["list"]) {
    std::cout << "  " << o["key"].get<std::string>() << "  " << o["bytes"] << " bytes, " << o["events"] << " events";
    if (o.contains("error")) std::cout << "  (" << o["error"].get<std::string>() << ")";
    if (o.contains("duplicates")) std::cout << "  (" << o["duplicates"] << " already counted)";
    if (o.contains("bad_lines")) std::cout << "  (" << o["bad_lines"] << " lines not JSON)";
    if (o.contains("damaged_members"))
      std::cout << "  (" << o["damaged_members"] << " damaged gzip members, " << o["unreadable_bytes"]
                << " bytes unreadable)";
    else if (o.contains("unreadable_bytes"))
      std::cout << "  (" << o["unreadable_bytes"] << " bytes unreadable)";
    std::cout << "\n";
  }
  return 0;
}

// Lists the deployment's bucket with the keys the sandbox's SDK holds, and
// fetches each object with an ordinary signed GET.
int readBucket(const std::string& deploymentPath, const std::string& sandbox, const std::string& downloadDir,
               bool asJson) {
  // Unusable deployment settings or a sandbox without configuration return 2, as options the
  // command cannot use; a failed listing returns 1.
  auto deployment = murro::DeploymentSettings::load(deploymentPath);
  if (!deployment) {
    std::cerr << "pellik-sim: --deployment " << deploymentPath << ": " << deployment.error() << "\n";
    return 2;
  }
  auto held = murro::plist::readFile(*murro::posixFileSystem(), sandbox + "/Library/tavlo_config.plist");
  std::optional<murro::Configuration> config;
  if (held)
    if (auto decoded = murro::Configuration::decodePlist(held.value())) config = decoded.value();
  if (!config) {
    std::cerr << "pellik-sim: --sandbox " << sandbox << " holds no configuration, so no storage keys\n";
    return 2;
  }
  const std::string accessKey = murro::unwrapAccessKey(config->aKey.value_or(""));
  const std::string secretKey = murro::unwrapSecretKey(config->sKey.value_or(""));
  // One instant, taken once, is passed to the listing and to every fetch.
  const murro::Date now = std::chrono::time_point_cast<std::chrono::microseconds>(std::chrono::system_clock::now());
  auto listed = murro::listBucketObjects(deployment.value(), accessKey, secretKey, "", now);
  if (!listed) {
    std::cerr << "pellik-sim: " << listed.error() << "\n";
    return 1;
  }
  // Each object is counted and let go: a fleet's bucket decoded whole would
  // hold every event as a JSON tree at once.
  ObjectsSummary summary;
  int failures = 0;
  for (const auto& info : listed.value()) {
    auto bytes = murro::fetchBucketObject(deployment.value(), accessKey, secretKey, info.key, now);
    // A failed fetch is reported and skipped, so the summary covers the objects that did arrive.
    if (!bytes) {
      std::cerr << "pellik-sim: " << bytes.error() << "\n";
      ++failures;
      continue;
    }
    if (!downloadDir.empty()) {
      // A failed save is counted, but the fetched bytes are still summarised.
      if (auto failed = saveBucketObject(downloadDir, info.key, bytes.value())) {
        std::cerr << "pellik-sim: " << *failed << "\n";
        ++failures;
      }
    }
    summary.add(murro::decodeUploadedObject(info.key, bytes.value()));
  }
  const int rc = describeBucket(summary.result(), asJson);
  // Any fetch or save failure makes the exit code 1, even though the summary was printed.
  return failures ? 1 : rc;
}

}  // namespace

std::optional<std::string> saveBucketObject(const std::string& directory, const std::string& key,
                                            const std::string& bytes) {
  // Keys are the uploader's dated paths; never let one climb out of the directory.
  const fs::path relative = fs::path(key).lexically_normal();
  // Normalising folds dot-dot segments first, so "a/../../x" becomes "../x" and is refused here,
  // as are absolute and empty keys.
  if (relative.is_absolute() || relative.empty() || *relative.begin() == "..")
    return "not saving object with unsafe key '" + key + "'";
  // "logs/" or "." would be the directory itself.
  if (!relative.has_filename() || relative.filename() == ".")
    return "not saving object with key '" + key + "', which names no file";
  // The key's own directories are kept beneath directory, and writeOutputFile is given the full
  // path.
  const fs::path target = fs::path(directory) / relative;
  if (auto failed = writeOutputFile(target.string(), bytes))
    return "cannot save object '" + key + "' as " + target.string() + ": " + *failed;
  return std::nullopt;
}

int bucket(const BucketOptions& options) {
  // With a directory of objects nothing is fetched; otherwise both --deployment and --sandbox are
  // required, and lacking either returns 2.
  if (!options.objects.empty()) {
    ObjectsSummary summary;
    forEachObjectIn(options.objects, [&](const murro::UploadedObject& object) { summary.add(object); });
    return describeBucket(summary.result(), options.json);
  }
  if (options.deployment.empty() || options.sandbox.empty()) {
    std::cerr << "pellik-sim: bucket needs --objects DIR, or --deployment FILE with --sandbox DIR\n";
    return 2;
  }
  return readBucket(options.deployment, options.sandbox, options.download, options.json);
}

}  // namespace pelliksim
