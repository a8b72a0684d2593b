/*
 * Parses and validates the deployment settings document and holds the copy installed for the
 * process. The document is a JSON object naming service URLs, token key material, error-notice
 * settings, object storage, and optional sensing and storage options. Parsing runs in three
 * stages: a depth check on the raw text, a parse that refuses repeated keys, then ObjectReader
 * walking each object, converting and checking every known key and refusing any it never asked
 * for. Each validation failure is a SettingsError thrown inside this file and turned into a failed
 * Result by parse(). load() adds the file reading and resolves a relative geocoder path, and
 * installDeployment and installedDeployment share one pointer under one mutex.
 */
#include "net/DeploymentSettings.h"

#include <algorithm>
#include <cctype>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>

#include "base/JsonDepth.h"
#include "platform/FileSystem.h"
#include "platform/Platform.h"

namespace murro {
namespace {

using nlohmann::json;

// The file read stops at 1 MiB; a larger file is reported as too large rather than parsed.
constexpr std::size_t kMaxFileBytes = 1 << 20;
// The settings nest three levels; the parser builds a value for every level
// it opens, so a megabyte of "[" would cost some ninety megabytes before it
// is found to be no object.
constexpr int kMaxDepth = 16;
// The key material must have exactly this many elements.
constexpr std::size_t kKeyMaterialLength = 36;

// A parse failure carries the text to report; thrown only inside this file.
struct SettingsError {
  std::string text;
};

// Each validation error comes through here, quoting the dotted path, such as "services.survey".
[[noreturn]] void bad(const std::string& path, const std::string& what) {
  throw SettingsError{"\"" + path + "\" " + what};
}

// Reads one object member by member, so that whatever is left over at the
// end is an unknown key.
class ObjectReader {
 public:
  ObjectReader(const json& object, std::string path) : object_(object), path_(std::move(path)) {
    if (!object_.is_object())
      throw SettingsError{(path_.empty() ? "the document" : "\"" + path_ + "\"") +
                          std::string(" must be a JSON object")};
  }

  // Any key looked up counts as known, found or not, so an absent optional key never trips
  // finish().
  const json* find(const std::string& key) {
    seen_.insert(key);
    auto it = object_.find(key);
    return it == object_.end() ? nullptr : &*it;
  }
  const json& require(const std::string& key) {
    const json* value = find(key);
    if (!value) bad(child(key), "is missing");
    return *value;
  }
  std::string string(const std::string& key) {
    const json& value = require(key);
    if (!value.is_string()) bad(child(key), "must be a string");
    return value.get<std::string>();
  }
  // An absent key yields nothing, but a present one must be a string, so null is refused rather
  // than treated as absent.
  std::optional<std::string> optionalString(const std::string& key) {
    if (!object_.contains(key)) {
      seen_.insert(key);
      return std::nullopt;
    }
    return string(key);
  }
  std::optional<bool> optionalBool(const std::string& key) {
    const json* value = find(key);
    if (!value) return std::nullopt;
    if (!value->is_boolean()) bad(child(key), "must be true or false");
    return value->get<bool>();
  }
  // Top-level keys have no prefix, so the path goes "jwt" and then "jwt.access_id".
  std::string child(const std::string& key) const { return path_.empty() ? key : path_ + "." + key; }

  // Called last on each object: any member never passed to find, require or the typed readers is
  // an unknown setting, and the first in the library's iteration order is reported.
  void finish() const {
    for (const auto& [key, value] : object_.items()) {
      if (!seen_.count(key)) bad(child(key), "is not a known setting");
    }
  }

 private:
  const json& object_;
  std::string path_;
  std::set<std::string> seen_;
};

bool isUnreserved(unsigned char c) { return std::isalnum(c) || c == '-' || c == '.' || c == '_' || c == '~'; }

// Allows letters, digits, '-' and '.' only, up to 253 characters, not starting with '.' or '-'; a
// dotted IPv4 address passes as well.
bool isHostName(const std::string& host) {
  if (host.empty() || host.size() > 253) return false;
  return std::all_of(host.begin(), host.end(),
                     [](unsigned char c) { return std::isalnum(c) || c == '-' || c == '.'; }) &&
         host.front() != '.' && host.front() != '-';
}

// scheme://host[:port][/path], returned without a trailing slash.
std::string baseUrl(ObjectReader& reader, const std::string& key, bool allowPlainHttp) {
  const std::string path = reader.child(key);
  // The scheme is compared without regard to case, but the URL is returned as spelled.
  std::string url = reader.string(key);
  const auto schemeEnd = url.find("://");
  if (schemeEnd == std::string::npos) bad(path, "must be an absolute http(s) URL");
  std::string scheme = url.substr(0, schemeEnd);
  std::transform(scheme.begin(), scheme.end(), scheme.begin(), [](unsigned char c) { return std::tolower(c); });
  if (scheme != "https" && scheme != "http") bad(path, "must use https");
  if (scheme == "http" && !allowPlainHttp) bad(path, "uses plain http, which needs \"allow_plain_http\": true");
  const std::string rest = url.substr(schemeEnd + 3);
  const auto pathStart = rest.find('/');
  const std::string authority = rest.substr(0, pathStart);
  const std::string urlPath = pathStart == std::string::npos ? "" : rest.substr(pathStart);
  // The authority runs from "://" to the first '/', so an '@' there means user info.
  if (authority.find('@') != std::string::npos) bad(path, "must not carry user credentials");
  std::string host = authority;
  // The last ':' splits off a port unless the authority holds ']'. A bracketed IPv6 literal then
  // stays whole as the host and fails the host check.
  if (auto colon = authority.rfind(':'); colon != std::string::npos && authority.find(']') == std::string::npos) {
    host = authority.substr(0, colon);
    const std::string port = authority.substr(colon + 1);
    // The five-digit cap comes before std::stoi, so stoi never sees a number too large for an int;
    // "0" and "70000" are refused by the range check.
    if (port.empty() || port.size() > 5 ||
        !std::all_of(port.begin(), port.end(), [](unsigned char c) { return std::isdigit(c); }) ||
        std::stoi(port) < 1 || std::stoi(port) > 65535)
      bad(path, "has an invalid port");
  }
  if (!isHostName(host)) bad(path, "has an invalid host");
  // Only path characters are allowed, so a '?' or '#' anywhere after the host is an error.
  for (unsigned char c : urlPath) {
    if (!(isUnreserved(c) || c == '/' || c == '%' || c == '!' || c == '$' || c == '&' || c == '\'' || c == '(' ||
          c == ')' || c == '*' || c == '+' || c == ',' || c == ';' || c == '=' || c == ':' || c == '@'))
      bad(path, "must not carry a query, a fragment or characters outside a URL path");
  }
  while (!url.empty() && url.back() == '/') url.pop_back();
  return url;
}

// Requires exactly 36 characters, with hyphens at 8, 13, 18 and 23 and lower-case hex elsewhere;
// upper-case hex is refused.
bool isUuid(const std::string& s) {
  if (s.size() != 36) return false;
  for (std::size_t i = 0; i < s.size(); ++i) {
    const bool dash = i == 8 || i == 13 || i == 18 || i == 23;
    if (dash ? s[i] != '-' : !(std::isdigit(static_cast<unsigned char>(s[i])) || (s[i] >= 'a' && s[i] <= 'f')))
      return false;
  }
  return true;
}

// The token secret is made of one character per element, each element shifted
// right by its position (from 1) modulo 3; every result must be a character.
std::vector<std::uint32_t> keyMaterial(ObjectReader& reader, const std::string& key) {
  const std::string path = reader.child(key);
  const json& value = reader.require(key);
  if (!value.is_array() || value.size() != kKeyMaterialLength)
    bad(path, "must be an array of " + std::to_string(kKeyMaterialLength) + " unsigned 32-bit integers");
  std::vector<std::uint32_t> out;
  for (std::size_t i = 0; i < value.size(); ++i) {
    const json& element = value[i];
    const std::string at = path + "[" + std::to_string(i) + "]";
    // Floats and negatives fail is_number_unsigned, and values above 32 bits are refused before
    // the narrowing cast.
    if (!element.is_number_unsigned() || element.get<std::uint64_t>() > 0xFFFFFFFFull)
      throw SettingsError{"\"" + at + "\" must be an unsigned 32-bit integer"};
    const auto raw = static_cast<std::uint32_t>(element.get<std::uint64_t>());
    // The shifts cycle 1, 2, 0: elements 0, 1 and 2 shift by 1, 2 and 0 bits, and element 3 by 1
    // again. Only the check uses the shifted value; the raw value is what is kept.
    const std::uint32_t scalar = raw >> ((i + 1) % 3);
    if (scalar > 0x10FFFF || (scalar >= 0xD800 && scalar <= 0xDFFF))
      throw SettingsError{"\"" + at + "\" does not give a Unicode character after its shift"};
    out.push_back(raw);
  }
  return out;
}

bool isBucketName(const std::string& b) {
  // Three to 63 characters of lower case, digits, '-' and '.', starting and ending with a letter
  // or digit.
  if (b.size() < 3 || b.size() > 63) return false;
  auto ok = [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-' || c == '.'; };
  return std::all_of(b.begin(), b.end(), ok) && std::isalnum(static_cast<unsigned char>(b.front())) &&
         std::isalnum(static_cast<unsigned char>(b.back()));
}

const std::set<std::string>& cannedAcls() {
  static const std::set<std::string> acls{
      "private",       "public-read",       "public-read-write",        "authenticated-read",
      "aws-exec-read", "bucket-owner-read", "bucket-owner-full-control"};
  return acls;
}

ObjectStorageSettings objectStorage(const json& value, const std::string& path, bool allowPlainHttp) {
  // Every member is required except upload_acl, and unknown members fail in finish().
  ObjectReader reader(value, path);
  ObjectStorageSettings s;
  s.endpoint = baseUrl(reader, "endpoint", allowPlainHttp);
  s.bucket = reader.string("bucket");
  if (!isBucketName(s.bucket)) bad(reader.child("bucket"), "is not a valid bucket name");
  s.region = reader.string("region");
  if (s.region.empty() || !std::all_of(s.region.begin(), s.region.end(),
                                       [](unsigned char c) { return std::islower(c) || std::isdigit(c) || c == '-'; }))
    bad(reader.child("region"), "is not a valid region name");
  const std::string style = reader.string("addressing_style");
  // The addressing style has exactly two spellings; any other, including a different case, is
  // refused.
  if (style == "virtual-hosted") {
    s.addressingStyle = S3AddressingStyle::virtualHosted;
  } else if (style == "path") {
    s.addressingStyle = S3AddressingStyle::path;
  } else {
    bad(reader.child("addressing_style"), "must be \"virtual-hosted\" or \"path\"");
  }
  if (auto acl = reader.optionalString("upload_acl")) {
    if (!cannedAcls().count(*acl)) bad(reader.child("upload_acl"), "is not a canned S3 ACL");
    s.uploadAcl = *acl;
  }
  reader.finish();
  return s;
}

// The stay-point detector's radius and time: numbers in generous but finite
// ranges (a radius of a metre would see no stay, one of a hundred km no
// departure); and how often a resting receiver looks for a departure (a
// minute to an hour: sooner would hardly rest, later would miss whole
// errands).
StayPointSettings visitDetection(const json& value, std::optional<std::chrono::seconds>& checkInterval) {
  // Every member is optional, but a present one must be a number inside its closed range.
  ObjectReader reader(value, "visit_detection");
  StayPointSettings s;
  auto number = [&reader](const std::string& key, double low, double high) -> std::optional<double> {
    const json* v = reader.find(key);
    if (!v) return std::nullopt;
    if (!v->is_number() || !(v->get<double>() >= low && v->get<double>() <= high))
      bad(reader.child(key), "must be a number from " + json(low).dump() + " to " + json(high).dump());
    return v->get<double>();
  };
  if (auto radius = number("radius_m", 10, 10000)) s.radiusMetres = *radius;
  // Minutes become seconds rounded to the nearest whole: 0.1 gives 6.5, truncated to 6 s, and 2.5
  // gives 150 s.
  if (auto minutes = number("minutes", 0.1, 1440))
    s.minimumStay = std::chrono::seconds(static_cast<std::int64_t>(*minutes * 60 + 0.5));
  // Written through the out parameter and left unchanged when absent.
  if (auto minutes = number("check_minutes", 1, 60))
    checkInterval = std::chrono::seconds(static_cast<std::int64_t>(*minutes * 60 + 0.5));
  reader.finish();
  return s;
}

std::uint64_t storageMaxBytes(const json& value) {
  ObjectReader reader(value, "storage");
  const json& bytes = reader.require("max_bytes");
  const auto low = DeploymentSettings::kMinStorageMaxBytes;
  const auto high = DeploymentSettings::kMaxStorageMaxBytes;
  // Negative and fractional numbers fail is_number_unsigned, and both bounds are inclusive.
  if (!bytes.is_number_unsigned() || bytes.get<std::uint64_t>() < low || bytes.get<std::uint64_t>() > high)
    bad(reader.child("max_bytes"),
        "must be a whole number of bytes from " + std::to_string(low) + " to " + std::to_string(high));
  reader.finish();
  return bytes.get<std::uint64_t>();
}

// Parses while refusing a key repeated within one object: with repeats, which
// value wins would be the JSON library's choice, not the author's.
json parseRejectingDuplicates(const std::string& text) {
  std::vector<std::set<std::string>> keysPerObject;
  std::optional<std::string> repeated;
  // Keeps one set of keys per open object, pushed and popped with its braces. Arrays add no level,
  // so each object inside an array is checked only against its own keys.
  json::parser_callback_t watch = [&](int, json::parse_event_t event, json& parsed) {
    switch (event) {
      case json::parse_event_t::object_start:
        keysPerObject.emplace_back();
        break;
      case json::parse_event_t::object_end:
        if (!keysPerObject.empty()) keysPerObject.pop_back();
        break;
      case json::parse_event_t::key:
        // Only the first repeat is kept. The callback always returns true, so the parse keeps
        // every value and finishes before the repeat is reported.
        if (!keysPerObject.empty() && !keysPerObject.back().insert(parsed.get<std::string>()).second && !repeated)
          repeated = parsed.get<std::string>();
        break;
      default:
        break;
    }
    return true;
  };
  json document = json::parse(text, watch, /*allow_exceptions=*/false);
  // With exceptions off, a syntax error yields a discarded value instead of a throw.
  if (document.is_discarded()) throw SettingsError{"the document is not valid JSON"};
  if (repeated) throw SettingsError{"the key \"" + *repeated + "\" appears twice in one object"};
  return document;
}

DeploymentSettings parseDocument(const std::string& text) {
  // Runs on the raw text before any value is built.
  if (jsonNestsDeeperThan(text, kMaxDepth))
    throw SettingsError{"the document nests more than " + std::to_string(kMaxDepth) + " levels deep"};
  const json document = parseRejectingDuplicates(text);
  ObjectReader top(document, "");
  DeploymentSettings s;
  // Read first, because every service URL below depends on it; when absent, plain http is refused.
  s.allowPlainHttp = top.optionalBool("allow_plain_http").value_or(false);

  {
    ObjectReader services(top.require("services"), "services");
    s.configurationServiceUrl = baseUrl(services, "configuration", s.allowPlainHttp);
    s.placesServiceUrl = baseUrl(services, "places", s.allowPlainHttp);
    s.surveyServiceUrl = baseUrl(services, "survey", s.allowPlainHttp);
    s.metricsServiceUrl = baseUrl(services, "metrics", s.allowPlainHttp);
    services.finish();
  }
  {
    ObjectReader jwt(top.require("jwt"), "jwt");
    s.jwtKeyMaterial = keyMaterial(jwt, "key_material");
    s.jwtAccessId = jwt.string("access_id");
    if (!isUuid(s.jwtAccessId)) bad(jwt.child("access_id"), "must be a lower-case hyphenated UUID");
    jwt.finish();
  }
  {
    ObjectReader notices(top.require("error_notices"), "error_notices");
    s.errorNoticeApiKey = notices.string("api_key");
    // The key must be exactly eight lower-case hex characters.
    if (s.errorNoticeApiKey.size() != 8 ||
        !std::all_of(s.errorNoticeApiKey.begin(), s.errorNoticeApiKey.end(),
                     [](unsigned char c) { return std::isdigit(c) || (c >= 'a' && c <= 'f'); }))
      bad(notices.child("api_key"), "must be 8 lower-case hexadecimal characters");
    // Only a text inside notices, never requested: plain http is fine here.
    s.errorNotifierUrl = baseUrl(notices, "notifier_url", true);
    notices.finish();
  }
  s.reachabilityHost = top.string("reachability_host");
  // reachability_host is a bare host, not a URL, so it gets only the host check.
  if (!isHostName(s.reachabilityHost)) bad("reachability_host", "must be a host name or an IPv4 address");
  s.objectStorage = objectStorage(top.require("object_storage"), "object_storage", s.allowPlainHttp);
  // Optional settings are validated only when present. An unknown source name yields no kind and
  // is refused.
  if (auto source = top.optionalString("location_source")) {
    s.locationSource = locationSourceKindNamed(*source);
    if (!s.locationSource) bad("location_source", "must be \"auto\", \"gpsd\", \"geoclue\" or \"none\"");
  }
  if (auto address = top.optionalString("gpsd_address")) {
    if (!GpsdAddress::parse(*address)) bad("gpsd_address", "must be host:port");
    s.gpsdAddress = std::move(address);
  }
  // A present member must be an object, which the nested ObjectReader checks.
  if (const json* detection = top.find("visit_detection"))
    s.visitDetection = visitDetection(*detection, s.visitCheckInterval);
  if (const json* storage = top.find("storage")) s.storageMaxBytes = storageMaxBytes(*storage);
  if (auto data = top.optionalString("geocoder_data")) {
    if (data->empty() || data->find('\0') != std::string::npos) bad("geocoder_data", "must be a non-empty path");
    s.geocoderDataPath = std::move(data);
  }
  // Runs after each known top-level key has been looked up, so only unknown ones remain.
  top.finish();
  return s;
}

// Function-local statics are built on first use, so the lock and the pointer exist whatever order
// static initialisers run in.
std::mutex& installMutex() {
  static std::mutex m;
  return m;
}
std::shared_ptr<const DeploymentSettings>& installed() {
  static std::shared_ptr<const DeploymentSettings> s;
  return s;
}

}  // namespace

// A json exception escaping the typed reads is reported as invalid JSON; any other exception
// propagates to the caller.
Result<DeploymentSettings> DeploymentSettings::parse(const std::string& text) {
  try {
    return parseDocument(text);
  } catch (const SettingsError& e) {
    return fail("deployment settings: " + e.text);
  } catch (const nlohmann::json::exception&) {
    return fail(std::string("deployment settings: the document is not valid JSON"));
  }
}

Result<DeploymentSettings> DeploymentSettings::load(const std::string& path) {
  auto fs = platformFileSystem();
  auto bytes = fs->readFile(path, kMaxFileBytes);
  if (!bytes) {
    if (bytes.error() == std::errc::file_too_large)
      return fail("deployment settings: " + path + " is larger than 1 MiB");
    // A FIFO or a device is refused before it is read: one nobody writes
    // would hold the host in open() for ever.
    if (bytes.error() == std::errc::invalid_argument)
      return fail("deployment settings: " + path + " is not a regular file");
    return fail("deployment settings: cannot read " + path + ": " + bytes.error().message());
  }
  // The bytes become the text unchanged, and a parse failure gets the file's path appended.
  auto parsed = parse(std::string(bytes.value().begin(), bytes.value().end()));
  if (!parsed) return fail(parsed.error() + " (in " + path + ")");
  // A relative data path is relative to the settings file, not to wherever
  // the host happens to run.
  if (auto& data = parsed.value().geocoderDataPath; data && !data->empty() && data->front() != '/')
    data = fs->absolutePath(joinPath(directoryOf(path), *data));
  return parsed;
}

// Returns a copy of the pointer taken under the lock, null until installDeployment runs; a later
// install does not change settings a caller already holds.
std::shared_ptr<const DeploymentSettings> installedDeployment() {
  std::lock_guard<std::mutex> lock(installMutex());
  return installed();
}

// Replaces the installed settings for later readers; passing null uninstalls them.
void installDeployment(std::shared_ptr<const DeploymentSettings> settings) {
  std::lock_guard<std::mutex> lock(installMutex());
  installed() = std::move(settings);
}

}  // namespace murro
