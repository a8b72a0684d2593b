// Token building and the two small digests, checked against independent
// implementations: PyJWT for tokens, published vectors for MD5 and HMAC.
#include "net/JWTHelper.h"

#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "app/AppClock.h"
#include "app/AppIdentity.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "murropellik/Tavlo.h"
#include "net/DeploymentSettings.h"
#include "net/HMacSHA256Murro.h"
#include "net/StringObfuscator.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"

namespace murro {
namespace {

using testing::runCommand;
using testing::ScratchDir;
using testing::TestSandbox;

// The key material of deploy/local.example.json.
std::vector<std::uint32_t> exampleKeyMaterial() {
  auto settings = DeploymentSettings::load(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  EXPECT_TRUE(settings.ok());
  return settings.ok() ? settings.value().jwtKeyMaterial : std::vector<std::uint32_t>{};
}

// The real present, whole seconds: what PyJWT and the services judge a token by.
Date realNow() { return std::chrono::floor<std::chrono::seconds>(std::chrono::system_clock::now()); }

std::int64_t seconds(Date d) { return std::chrono::floor<std::chrono::seconds>(d).time_since_epoch().count(); }

nlohmann::ordered_json payloadOf(const std::string& token) {
  const auto first = token.find('.'), second = token.rfind('.');
  std::string text = token.substr(first + 1, second - first - 1);
  // base64url without padding, decoded by hand: the test must not trust the encoder it checks.
  std::string out;
  std::uint32_t buffer = 0;
  int bits = 0;
  for (char c : text) {
    const std::string alphabet = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789-_";
    buffer = (buffer << 6) | static_cast<std::uint32_t>(alphabet.find(c));
    bits += 6;
    if (bits >= 8) {
      bits -= 8;
      out.push_back(static_cast<char>((buffer >> bits) & 0xFF));
    }
  }
  return nlohmann::ordered_json::parse(out);
}

std::vector<std::string> storedErrors() {
  std::vector<std::string> out;
  for (const auto& e : Tracer::errorManager().get()) out.push_back(e.message);
  return out;
}

TEST(JWTClaimsTest, TheClaimsJsonHasExactlyTheSevenIdentityKeysAndNoTimeClaims) {
  TestSandbox sandbox;
  Tavlo::passThirdPartyUserId("host-user-7");
  const JWTClaims& claims = JWTClaims::instance();
  const auto json = nlohmann::ordered_json::parse(claims.toJson());
  ASSERT_TRUE(json.is_object());
  std::vector<std::string> keys;
  for (const auto& [key, value] : json.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"third_party_user_id", "app_id", "platform", "sdk_version", "app_version",
                                            "platform_version", "user_id"}));
  EXPECT_TRUE(json["platform"].is_number_integer());
  EXPECT_EQ(json["platform"], 1);
  EXPECT_TRUE(json["sdk_version"].is_number_integer());
  EXPECT_EQ(json["sdk_version"], 463);
  EXPECT_EQ(json["third_party_user_id"], "host-user-7");
  EXPECT_EQ(json["app_id"], AppIdentity::appId());
  EXPECT_EQ(json["user_id"], AppIdentity::userId());
  for (const char* time : {"exp", "nbf", "iat"}) EXPECT_FALSE(json.contains(time)) << time;
  // Made once: a later host id does not reach the shared claims.
  Tavlo::passThirdPartyUserId("someone-else");
  EXPECT_EQ(JWTClaims::instance().third_party_user_id, "host-user-7");
}

TEST(JWTHelperTest, TheSecretShiftsEachElementByItsPositionModuloThree) {
  // Positions 1, 2, 3, 4 shift by 1, 2, 0, 1.
  EXPECT_EQ(JWTHelper::useKey({0x41 << 1, 0x42 << 2, 0x43, 0x44 << 1}), "ABCD");
  EXPECT_EQ(JWTHelper::useKey({}), "");
  // Low bits shifted out do not matter.
  EXPECT_EQ(JWTHelper::useKey({(0x61 << 1) | 1, (0x62 << 2) | 3}), "ab");
  // Beyond ASCII the characters go in as UTF-8.
  EXPECT_EQ(JWTHelper::useKey({0xE9 << 1}), "\xC3\xA9");
  // Surrogates and values past U+10FFFF are no characters.
  EXPECT_EQ(JWTHelper::useKey({0xD800 << 1}), std::nullopt);
  EXPECT_EQ(JWTHelper::useKey({0x41 << 1, 0x110000u << 2}), std::nullopt);
}

TEST(JWTHelperTest, TokensVerifyWithPyJwtUnderTheAssembledSecretAndFailUnderAnother) {
  TestSandbox sandbox;
  const auto material = exampleKeyMaterial();
  // Issued now by the real clock, which PyJWT checks "iat" and "exp" against.
  JWTHelper helper(material, "48d1867a-4eae-46be-bdb1-e5bc8507867e", [] { return realNow(); });
  EXPECT_EQ(helper.accessId(), "48d1867a-4eae-46be-bdb1-e5bc8507867e");
  JWTClaims claims = JWTClaims::instance();
  claims.third_party_user_id = "caf\xC3\xA9 \"quoted\"";
  const auto token = helper.buildJWT(claims);
  ASSERT_TRUE(token.has_value());

  ScratchDir dir;
  dir.write("token", *token);
  dir.write("secret", *JWTHelper::useKey(material));
  auto wrong = material;
  wrong[0] += 2;  // one character of the secret changes
  dir.write("wrong", *JWTHelper::useKey(wrong));
  const std::string script =
      "import jwt, json, sys\n"
      "d = sys.argv[1]\n"
      "token = open(d + '/token').read()\n"
      "claims = jwt.decode(token, open(d + '/secret', encoding='utf-8').read().encode('utf-8'), algorithms=['HS256'],\n"
      "                    options={'require': ['exp', 'iat', 'jti']})\n"
      "try:\n"
      "    jwt.decode(token, open(d + '/wrong', encoding='utf-8').read().encode('utf-8'), algorithms=['HS256'])\n"
      "    forged = True\n"
      "except jwt.InvalidSignatureError:\n"
      "    forged = False\n"
      "print(json.dumps({'header': jwt.get_unverified_header(token), 'claims': claims, 'forged': forged}))\n";
  dir.write("verify.py", script);
  const auto result = runCommand("/usr/bin/python3 " + dir.file("verify.py") + " " + dir.path());
  ASSERT_EQ(result.status, 0) << result.output;
  const auto out = nlohmann::json::parse(result.output);
  EXPECT_EQ(out["header"], (nlohmann::json{{"alg", "HS256"}, {"typ", "JWT"}}));
  nlohmann::json identities = out["claims"];
  for (const char* registered : {"iat", "exp", "jti"}) identities.erase(registered);
  EXPECT_EQ(identities, nlohmann::json::parse(claims.toJson()));
  EXPECT_EQ(out["forged"], false);
}

// PyJWT judges "iat" and "exp" by the real clock, as any service would: a
// token from a device whose clock is half an hour slow still holds, one
// issued more than an hour ago has expired, and a token never lives longer
// than its hour.
TEST(JWTHelperTest, PyJwtAcceptsTokensWithinTheirHourAndRefusesExpiredOnes) {
  TestSandbox sandbox;
  const auto material = exampleKeyMaterial();
  struct Case {
    const char* name;
    std::chrono::seconds clockOffset;  // the device's clock against the real one
    const char* verdict;
  };
  const Case cases[] = {
      {"issued now", std::chrono::seconds(0), "valid"},
      {"clock half an hour slow", -std::chrono::minutes(30), "valid"},
      {"issued 59 minutes ago", -std::chrono::minutes(59), "valid"},
      {"issued 61 minutes ago", -std::chrono::minutes(61), "expired"},
      {"issued yesterday", -std::chrono::hours(24), "expired"},
  };
  ScratchDir dir;
  dir.write("secret", *JWTHelper::useKey(material));
  dir.write("verify.py",
            "import jwt, json, sys\n"
            "secret = open(sys.argv[1], encoding='utf-8').read().encode('utf-8')\n"
            "try:\n"
            "    c = jwt.decode(open(sys.argv[2]).read(), secret, algorithms=['HS256'],\n"
            "                   options={'require': ['exp', 'iat', 'jti']})\n"
            "    print(json.dumps({'verdict': 'valid', 'life': c['exp'] - c['iat']}))\n"
            "except jwt.ExpiredSignatureError:\n"
            "    print(json.dumps({'verdict': 'expired'}))\n"
            "except jwt.InvalidTokenError as e:\n"
            "    print(json.dumps({'verdict': type(e).__name__}))\n");
  for (const auto& c : cases) {
    const Date issued = realNow() + c.clockOffset;
    JWTHelper helper(material, "48d1867a-4eae-46be-bdb1-e5bc8507867e", [issued] { return issued; });
    const auto token = helper.buildJWT(JWTClaims::instance());
    ASSERT_TRUE(token.has_value()) << c.name;
    dir.write("token", *token);
    const auto result =
        runCommand("/usr/bin/python3 " + dir.file("verify.py") + " " + dir.file("secret") + " " + dir.file("token"));
    ASSERT_EQ(result.status, 0) << c.name << ": " << result.output;
    const auto out = nlohmann::json::parse(result.output);
    EXPECT_EQ(out["verdict"], c.verdict) << c.name;
    if (out["verdict"] == "valid") {
      EXPECT_EQ(out["life"], 3600) << c.name;
    }
  }
}

TEST(JWTHelperTest, ThePayloadIsTheIdentitiesThenIssueTimeExpiryAndAnIdOfItsOwn) {
  TestSandbox sandbox;
  const Date issued = dateFromUnixSeconds(1800000123.75);  // a fraction: rounded down, never up
  JWTHelper helper(exampleKeyMaterial(), "48d1867a-4eae-46be-bdb1-e5bc8507867e", [issued] { return issued; });
  const JWTClaims& claims = JWTClaims::instance();
  const auto first = helper.buildJWT(claims), second = helper.buildJWT(claims);
  ASSERT_TRUE(first && second);
  const auto payload = payloadOf(*first);
  std::vector<std::string> keys;
  for (const auto& [key, value] : payload.items()) keys.push_back(key);
  EXPECT_EQ(keys, (std::vector<std::string>{"third_party_user_id", "app_id", "platform", "sdk_version", "app_version",
                                            "platform_version", "user_id", "iat", "exp", "jti"}));
  EXPECT_TRUE(payload["iat"].is_number_integer());
  EXPECT_TRUE(payload["exp"].is_number_integer());
  EXPECT_EQ(payload["iat"], 1800000123);
  EXPECT_EQ(payload["exp"], 1800000123 + 3600);
  // The identities are the record's, unchanged.
  nlohmann::ordered_json identities = payload;
  for (const char* registered : {"iat", "exp", "jti"}) identities.erase(registered);
  EXPECT_EQ(identities.dump(), claims.toJson());
  // Every token has an id of its own, even when issued in the same second.
  const auto otherPayload = payloadOf(*second);
  EXPECT_TRUE(payload["jti"].is_string());
  EXPECT_EQ(payload["jti"].get<std::string>().size(), 36u);
  EXPECT_NE(payload["jti"], otherPayload["jti"]);
  EXPECT_EQ(otherPayload["iat"], payload["iat"]);
}

TEST(JWTHelperTest, WithoutKeyMaterialNoTokenIsSigned) {
  TestSandbox sandbox;
  installDeployment(nullptr);
  // An empty secret would sign tokens anyone could forge.
  JWTHelper withoutDeployment(&AppClock::now);
  JWTHelper withEmptyMaterial({}, "id", &AppClock::now);
  EXPECT_EQ(withoutDeployment.buildJWT(JWTClaims::instance()), std::nullopt);
  EXPECT_EQ(withEmptyMaterial.buildJWT(JWTClaims::instance()), std::nullopt);
  const auto errors = storedErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().rfind("Error signing JWT: ", 0), 0u) << errors.back();
}

TEST(JWTHelperTest, TheDefaultHelperTakesKeyAndAccessIdFromTheInstalledDeployment) {
  TestSandbox sandbox;
  auto settings = DeploymentSettings::load(std::string(MURRO_SOURCE_DIR) + "/deploy/local.example.json");
  ASSERT_TRUE(settings.ok());
  installDeployment(std::make_shared<const DeploymentSettings>(settings.value()));
  JWTHelper fromDeployment(&AppClock::now);
  JWTHelper explicitly(settings.value().jwtKeyMaterial, settings.value().jwtAccessId, &AppClock::now);
  EXPECT_EQ(fromDeployment.accessId(), settings.value().jwtAccessId);
  // Both sign with the deployment's secret; tokens differ only by their ids.
  const auto fromDefault = fromDeployment.buildJWT(JWTClaims::instance());
  const auto fromExplicit = explicitly.buildJWT(JWTClaims::instance());
  ASSERT_TRUE(fromDefault && fromExplicit);
  const std::string secret = *JWTHelper::useKey(settings.value().jwtKeyMaterial);
  for (const std::string& token : {*fromDefault, *fromExplicit}) {
    const std::string signingInput = token.substr(0, token.rfind('.'));
    HMacSHA256Murro mac(Bytes(secret.begin(), secret.end()));
    const Bytes signature = mac.generateSHA256(Bytes(signingInput.begin(), signingInput.end()));
    EXPECT_EQ(token.substr(token.rfind('.') + 1),
              JWTHelper::base64Url(std::string(signature.begin(), signature.end())));
  }
  auto withoutId = [](nlohmann::ordered_json payload) {
    payload.erase("jti");
    return payload;
  };
  EXPECT_EQ(withoutId(payloadOf(*fromDefault)), withoutId(payloadOf(*fromExplicit)));
  // By default a token is issued at the SDK's present, the simulated clock here.
  EXPECT_EQ(payloadOf(*fromDefault)["iat"], seconds(AppClock::now()));
  EXPECT_EQ(payloadOf(*fromDefault)["iat"], seconds(testing::testEpoch()));
  installDeployment(nullptr);
}

TEST(HMacSHA256MurroTest, MatchesThePublishedVectorsAndGivesOneMacPerObject) {
  // RFC 4231, test cases 1, 2 and 6 (a key longer than the block), through
  // the object that signs tokens and the one call that signs S3 requests.
  struct Case {
    std::string key, data, mac;
  };
  const Case cases[] = {
      {std::string(20, '\x0b'), "Hi There", "b0344c61d8db38535ca8afceaf0bf12b881dc200c9833da726e9376c2e32cff7"},
      {"Jefe", "what do ya want for nothing?", "5bdcc146bf60754e6a042426089575c75a003f089d2739839dec58b964ec3843"},
      {std::string(131, '\xaa'), "Test Using Larger Than Block-Size Key - Hash Key First",
       "60e431591ee0b67f0d8a26aacbf5b77f8e0bc6213728c5140546040f0ee37f54"},
      // An empty key is still a key.
      {"", "", "b613679a0814d9ec772f95d778c35fc5ff1697c493715653c6c712144292c5ad"},
  };
  for (const auto& c : cases) {
    HMacSHA256Murro mac(Bytes(c.key.begin(), c.key.end()));
    const Bytes bytes = mac.generateSHA256(Bytes(c.data.begin(), c.data.end()));
    EXPECT_EQ(lowerHex(std::string(bytes.begin(), bytes.end())), c.mac) << c.data;
    EXPECT_EQ(lowerHex(hmacSha256(c.key, c.data)), c.mac) << c.data;
    // A used object gives nothing rather than a MAC of a different message.
    EXPECT_TRUE(mac.generateSHA256(Bytes{1, 2, 3}).empty());
  }
}

TEST(HMacSHA256MurroTest, LowerHexIsTwoLowerCaseDigitsPerByte) {
  EXPECT_EQ(lowerHex(std::string("\x00\xff", 2)), "00ff");
  EXPECT_EQ(lowerHex("\x0a\xB0"), "0ab0");
  EXPECT_EQ(lowerHex(""), "");
}

TEST(StringObfuscatorTest, GivesTheMd5DigestOfTheUtf8Bytes) {
  TestSandbox sandbox;
  StringObfuscator obfuscator;
  const std::pair<std::string, std::string> cases[] = {
      {"a", "0cc175b9c0f1b6a831c399e269772661"},
      {"abc", "900150983cd24fb0d6963f7d28e17f72"},
      {"The quick brown fox jumps over the lazy dog", "9e107d9d372bb6826bd81d3542a419d6"},
      {"message digest", "f96b697d7cb7938d525a2f31aaf161d0"},
      {"caf\xC3\xA9", "07117fe4a1ebd544965dc19573183da2"},
  };
  for (const auto& [text, digest] : cases) EXPECT_EQ(obfuscator.obfuscate(text), digest) << text;
}

TEST(StringObfuscatorTest, AnEmptyTextGivesAnEmptyResultAndAnError) {
  TestSandbox sandbox;
  EXPECT_EQ(StringObfuscator().obfuscate(""), "");
  const auto errors = storedErrors();
  ASSERT_FALSE(errors.empty());
  EXPECT_EQ(errors.back().rfind("StringObfuscator fails - ", 0), 0u) << errors.back();
}

}  // namespace
}  // namespace murro
