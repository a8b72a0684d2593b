#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <nlohmann/json.hpp>
#include <optional>

#include "murropellik/Tavlo.h"
#include "net/DeploymentSettings.h"
#include "support/ScratchDir.h"

using namespace murro;
using nlohmann::json;

namespace {

const std::string kExample = std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json";

json example() {
  std::ifstream in(kExample);
  return json::parse(in);
}

}  // namespace

TEST(DeploymentSettingsTest, TheExampleFilePointsAtTheLocalServices) {
  auto loaded = DeploymentSettings::load(kExample);
  ASSERT_TRUE(loaded.ok()) << loaded.error();
  const auto& s = loaded.value();
  EXPECT_TRUE(s.allowPlainHttp);
  EXPECT_EQ(s.configurationServiceUrl, "http://127.0.0.1:18480");
  EXPECT_EQ(s.jwtKeyMaterial.size(), 36u);
  EXPECT_EQ(s.reachabilityHost, "127.0.0.1");
  EXPECT_EQ(s.objectStorage.bucket, "incoming-data-tavlo");
  EXPECT_EQ(s.objectStorage.region, "us-east-1");
  EXPECT_EQ(s.objectStorage.addressingStyle, S3AddressingStyle::path);
  EXPECT_EQ(s.objectStorage.uploadAcl, "private");
}

TEST(DeploymentSettingsTest, OptionalMembersTakeTheirDefaultsAndBaseUrlsLoseTheirTrailingSlash) {
  json doc = example();
  doc.erase("allow_plain_http");
  doc["object_storage"].erase("upload_acl");
  doc["object_storage"]["addressing_style"] = "virtual-hosted";
  for (auto& [name, url] : doc["services"].items()) url = "https://" + name + ".example:8443/base/";
  doc["object_storage"]["endpoint"] = "https://s3.example";
  auto parsed = DeploymentSettings::parse(doc.dump());
  ASSERT_TRUE(parsed.ok()) << parsed.error();
  EXPECT_FALSE(parsed.value().allowPlainHttp);
  EXPECT_EQ(parsed.value().objectStorage.uploadAcl, "private");
  EXPECT_EQ(parsed.value().objectStorage.addressingStyle, S3AddressingStyle::virtualHosted);
  EXPECT_EQ(parsed.value().surveyServiceUrl, "https://survey.example:8443/base");
  EXPECT_EQ(parsed.value().storageMaxBytes, 64u << 20);
}

TEST(DeploymentSettingsTest, TheStorageBoundIsTakenAtBothEndsOfItsRange) {
  for (const std::uint64_t bytes : {std::uint64_t{1} << 20, std::uint64_t{5000000}, std::uint64_t{4} << 30}) {
    json doc = example();
    doc["storage"] = {{"max_bytes", bytes}};
    auto parsed = DeploymentSettings::parse(doc.dump());
    ASSERT_TRUE(parsed.ok()) << parsed.error();
    EXPECT_EQ(parsed.value().storageMaxBytes, bytes);
  }
}

TEST(DeploymentSettingsTest, EveryFaultIsRefusedNamingTheMemberAndNeverItsSecret) {
  struct Case {
    std::string name;
    std::function<void(json&)> change;
    std::string expected;
  };
  // A deployment whose storage bound is `bytes`.
  const auto storageBound = [](json bytes) { return [bytes](json& d) { d["storage"] = {{"max_bytes", bytes}}; }; };
  const Case cases[] = {
      {"missing service", [](json& d) { d["services"].erase("places"); }, "\"services.places\" is missing"},
      {"unknown key", [](json& d) { d["services"]["extra"] = "https://x"; },
       "\"services.extra\" is not a known setting"},
      {"unknown top-level key", [](json& d) { d["hosts"] = 1; }, "\"hosts\" is not a known setting"},
      {"plain http not allowed", [](json& d) { d["allow_plain_http"] = false; },
       "\"services.configuration\" uses plain http, which needs \"allow_plain_http\": true"},
      {"flag of the wrong type", [](json& d) { d["allow_plain_http"] = "yes"; },
       "\"allow_plain_http\" must be true or false"},
      {"short key material", [](json& d) { d["jwt"]["key_material"].erase(0); },
       "\"jwt.key_material\" must be an array of 36"},
      {"negative element", [](json& d) { d["jwt"]["key_material"][0] = -1; },
       "\"jwt.key_material[0]\" must be an unsigned 32-bit integer"},
      {"element past 32 bits", [](json& d) { d["jwt"]["key_material"][2] = 4294967296ull; },
       "\"jwt.key_material[2]\" must be an unsigned 32-bit integer"},
      {"surrogate after shift", [](json& d) { d["jwt"]["key_material"][1] = 0xD800u << 2; },
       "\"jwt.key_material[1]\" does not give a Unicode character after its shift"},
      {"past U+10FFFF", [](json& d) { d["jwt"]["key_material"][2] = 0x110000u; },
       "\"jwt.key_material[2]\" does not give a Unicode character after its shift"},
      {"upper-case access id", [](json& d) { d["jwt"]["access_id"] = "5B1F0C7E-93A2-4D6B-8E41-2C9F7A0D3B58"; },
       "\"jwt.access_id\" must be a lower-case hyphenated UUID"},
      {"api key form", [](json& d) { d["error_notices"]["api_key"] = "ABCDEF12"; },
       "\"error_notices.api_key\" must be 8 lower-case hexadecimal characters"},
      {"addressing style", [](json& d) { d["object_storage"]["addressing_style"] = "vhost"; },
       "\"object_storage.addressing_style\" must be \"virtual-hosted\" or \"path\""},
      {"acl", [](json& d) { d["object_storage"]["upload_acl"] = "world"; },
       "\"object_storage.upload_acl\" is not a canned S3 ACL"},
      {"bucket", [](json& d) { d["object_storage"]["bucket"] = "My_Bucket"; },
       "\"object_storage.bucket\" is not a valid bucket name"},
      {"region", [](json& d) { d["object_storage"]["region"] = ""; },
       "\"object_storage.region\" is not a valid region name"},
      {"scheme", [](json& d) { d["object_storage"]["endpoint"] = "ftp://127.0.0.1"; },
       "\"object_storage.endpoint\" must use https"},
      {"relative URL", [](json& d) { d["services"]["survey"] = "/api"; },
       "\"services.survey\" must be an absolute http(s) URL"},
      {"user info", [](json& d) { d["services"]["metrics"] = "https://user:pass@m.example"; },
       "\"services.metrics\" must not carry user credentials"},
      {"query", [](json& d) { d["services"]["metrics"] = "https://m.example/x?jwt=1"; },
       "\"services.metrics\" must not carry a query"},
      {"port", [](json& d) { d["services"]["metrics"] = "https://m.example:99999"; },
       "\"services.metrics\" has an invalid port"},
      {"host", [](json& d) { d["reachability_host"] = "bad host!"; },
       "\"reachability_host\" must be a host name or an IPv4 address"},
      {"section of the wrong type", [](json& d) { d["jwt"] = json::array(); }, "\"jwt\" must be a JSON object"},
      {"empty geocoder data path", [](json& d) { d["geocoder_data"] = ""; },
       "\"geocoder_data\" must be a non-empty path"},
      {"geocoder data not a path", [](json& d) { d["geocoder_data"] = json::array({"a"}); },
       "\"geocoder_data\" must be a string"},
      {"top-level array", [](json& d) { d = json::array({1}); }, "the document must be a JSON object"},
      {"storage bound below a MiB", storageBound(1048575),
       "\"storage.max_bytes\" must be a whole number of bytes from 1048576 to 4294967296"},
      {"storage bound past 4 GiB", storageBound(4294967297ull),
       "\"storage.max_bytes\" must be a whole number of bytes from 1048576"},
      {"storage bound negative", storageBound(-1), "\"storage.max_bytes\" must be"},
      {"storage bound fractional", storageBound(2097152.5), "\"storage.max_bytes\" must be"},
      {"storage bound as text", storageBound("2097152"), "\"storage.max_bytes\" must be"},
      {"storage without its bound", [](json& d) { d["storage"] = json::object(); }, "\"storage.max_bytes\" is missing"},
      {"storage with another key",
       [](json& d) {
         d["storage"] = {{"max_bytes", 2097152}, {"min_bytes", 1}};
       },
       "\"storage.min_bytes\" is not a known setting"},
      {"check below a minute",
       [](json& d) {
         d["visit_detection"] = {{"check_minutes", 0.5}};
       },
       "\"visit_detection.check_minutes\" must be a number from 1.0 to 60.0"},
      {"check past an hour",
       [](json& d) {
         d["visit_detection"] = {{"check_minutes", 61}};
       },
       "\"visit_detection.check_minutes\" must be a number from 1.0 to 60.0"},
      {"check as text",
       [](json& d) {
         d["visit_detection"] = {{"check_minutes", "5"}};
       },
       "\"visit_detection.check_minutes\" must be a number from 1.0 to 60.0"},
  };
  const json base = example();
  const std::string accessId = base["jwt"]["access_id"], apiKey = base["error_notices"]["api_key"];
  for (const auto& c : cases) {
    json doc = base;
    c.change(doc);
    auto parsed = DeploymentSettings::parse(doc.dump());
    ASSERT_FALSE(parsed.ok()) << c.name;
    EXPECT_EQ(parsed.error().rfind("deployment settings: ", 0), 0u) << parsed.error();
    EXPECT_NE(parsed.error().find(c.expected), std::string::npos) << c.name << ": " << parsed.error();
    EXPECT_EQ(parsed.error().find(accessId), std::string::npos) << c.name;
    EXPECT_EQ(parsed.error().find(apiKey), std::string::npos) << c.name;
    EXPECT_EQ(parsed.error().find("ABCDEF12"), std::string::npos) << c.name;
  }
}

TEST(DeploymentSettingsTest, TheCheckForADepartureIsSetInMinutesBesideTheStaySettings) {
  json doc = example();
  auto plain = DeploymentSettings::parse(doc.dump());
  ASSERT_TRUE(plain.ok()) << plain.error();
  EXPECT_FALSE(plain.value().visitCheckInterval) << "absent: the device's default";
  doc["visit_detection"] = {{"radius_m", 80}, {"check_minutes", 1}};
  auto fast = DeploymentSettings::parse(doc.dump());
  ASSERT_TRUE(fast.ok()) << fast.error();
  EXPECT_EQ(fast.value().visitCheckInterval, std::chrono::seconds(60));
  EXPECT_EQ(fast.value().visitDetection->radiusMetres, 80);
  doc["visit_detection"] = {{"check_minutes", 60}};
  auto slow = DeploymentSettings::parse(doc.dump());
  ASSERT_TRUE(slow.ok()) << slow.error();
  EXPECT_EQ(slow.value().visitCheckInterval, std::chrono::seconds(3600));
}

TEST(DeploymentSettingsTest, TextThatIsNotOneCleanJsonObjectIsRefused) {
  const std::pair<std::string, std::string> cases[] = {
      {"", "not valid JSON"},
      {"{\"services\": ", "not valid JSON"},
      {"{\"reachability_host\": \"a\", \"reachability_host\": \"b\"}", "the key \"reachability_host\" appears twice"},
      {"null", "the document must be a JSON object"},
      {"{\"services\": " + std::string(16, '[') + std::string(16, ']') + "}", "nests more than 16 levels deep"},
      {"{\"services\": " + std::string(15, '[') + std::string(15, ']') + "}", "\"services\" must be a JSON object"},
  };
  for (const auto& [text, expected] : cases) {
    auto parsed = DeploymentSettings::parse(text);
    ASSERT_FALSE(parsed.ok()) << text;
    EXPECT_NE(parsed.error().find(expected), std::string::npos) << parsed.error();
  }
}

TEST(DeploymentSettingsTest, UseDeploymentInstallsAValidFileAndKeepsThePreviousOnError) {
  murro::testing::ScratchDir dir;
  installDeployment(nullptr);
  EXPECT_EQ(Tavlo::useDeployment(kExample), std::nullopt);
  auto first = installedDeployment();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->reachabilityHost, "127.0.0.1");

  auto missing = Tavlo::useDeployment(dir.file("absent.json"));
  ASSERT_TRUE(missing.has_value());
  EXPECT_NE(missing->find("cannot read"), std::string::npos) << *missing;
  dir.write("bad.json", "{\"services\": {}}");
  auto bad = Tavlo::useDeployment(dir.file("bad.json"));
  ASSERT_TRUE(bad.has_value());
  EXPECT_NE(bad->find("is missing"), std::string::npos) << *bad;
  EXPECT_NE(bad->find(dir.file("bad.json")), std::string::npos) << *bad;
  EXPECT_EQ(installedDeployment(), first);
  installDeployment(nullptr);
}

// What a host may be handed as its settings file: anything but a regular
// file of at most 1 MiB, nested no deeper than settings are, is refused
// before it is parsed, and at once (a FIFO nobody writes never ends).
TEST(DeploymentSettingsTest, AFileThatIsNoSettingsDocumentIsRefusedBeforeItIsParsed) {
  murro::testing::ScratchDir dir;
  const std::string exampleText = example().dump();
  ASSERT_EQ(::mkfifo(dir.file("fifo.json").c_str(), 0600), 0);
  std::filesystem::create_directory(dir.file("directory.json"));
  dir.write("brackets.json", std::string(1000000, '['));
  dir.write("deep.json", "{\"services\": " + std::string(40, '[') + std::string(40, ']') + "}");
  dir.write("too-large.json", exampleText + std::string((1 << 20) + 1 - exampleText.size(), ' '));
  dir.write("just-fits.json", exampleText + std::string((1 << 20) - exampleText.size(), ' '));
  std::filesystem::create_symlink(kExample, dir.file("link.json"));
  struct Case {
    std::string path;
    std::optional<std::string> refusal;  // none: taken
  };
  const Case cases[] = {
      {dir.file("fifo.json"), "is not a regular file"},
      {dir.file("directory.json"), "is not a regular file"},
      {"/dev/zero", "is not a regular file"},
      {"/dev/null", "is not a regular file"},
      {dir.file("brackets.json"), "nests more than 16 levels deep"},
      {dir.file("deep.json"), "nests more than 16 levels deep"},
      {dir.file("too-large.json"), "is larger than 1 MiB"},
      {dir.file("absent.json"), "cannot read " + dir.file("absent.json") + ": No such file or directory"},
      {dir.file("just-fits.json"), std::nullopt},
      {dir.file("link.json"), std::nullopt},
  };
  for (const auto& c : cases) {
    auto loaded = DeploymentSettings::load(c.path);
    if (!c.refusal) {
      EXPECT_TRUE(loaded.ok()) << c.path << ": " << loaded.error();
      continue;
    }
    ASSERT_FALSE(loaded.ok()) << c.path;
    EXPECT_NE(loaded.error().find(*c.refusal), std::string::npos) << c.path << ": " << loaded.error();
  }
}

TEST(DeploymentSettingsTest, TheGeocoderDataPathIsRelativeToTheSettingsFile) {
  murro::testing::ScratchDir dir;
  struct Case {
    std::optional<std::string> written;
    std::optional<std::string> loaded;
  };
  const Case cases[] = {
      {std::nullopt, std::nullopt},
      {"zipcodes.bin", dir.file("deploy/zipcodes.bin")},
      {"../share/murropellik/zipcodes.bin", dir.file("share/murropellik/zipcodes.bin")},
      {"/opt/murro/zipcodes.bin", "/opt/murro/zipcodes.bin"},
  };
  for (const auto& c : cases) {
    json doc = example();
    if (c.written) doc["geocoder_data"] = *c.written;
    auto parsed = DeploymentSettings::parse(doc.dump());
    ASSERT_TRUE(parsed) << parsed.error();
    EXPECT_EQ(parsed.value().geocoderDataPath, c.written) << "parse leaves the path as written";
    dir.write("deploy/settings.json", doc.dump());
    auto loaded = DeploymentSettings::load(dir.file("deploy/settings.json"));
    ASSERT_TRUE(loaded) << loaded.error();
    EXPECT_EQ(loaded.value().geocoderDataPath, c.loaded);
  }
}
