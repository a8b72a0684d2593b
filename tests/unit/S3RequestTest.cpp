// The signed form POST: object keys, policy, signing key, keys unwrapped
// from the configuration, the multipart body, and the payload sender.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>
#include <regex>

#include "app/AppIdentity.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/Tracer.h"
#include "net/HMacSHA256Murro.h"
#include "net/HttpRequestHelper.h"
#include "support/TestSandbox.h"
#include "support/UploadTestSupport.h"
#include "upload/S3DataFileSender.h"
#include "upload/S3ErrorResponse.h"
#include "upload/S3RequestBuilder.h"

namespace murro {
namespace {

using testing::configWithKeys;
using testing::localStorage;
using testing::TestSandbox;

// Builds a Date from UTC fields with C++20 calendar types; sys_days counts days from the Unix
// epoch, so no time zone is involved.
Date utcDate(int y, unsigned mo, unsigned d, int h, int mi, int s) {
  using namespace std::chrono;
  return Date(sys_days{year{y} / month{mo} / day{d}}.time_since_epoch() + hours{h} + minutes{mi} + seconds{s});
}

std::shared_ptr<S3Helper> helperFor(ObjectStorageSettings storage, std::string folder = "events_raw") {
  // "production" and "2016-04" appear in keys as ios/production/<folder>/v=2016-04/, and the
  // settings function returns the given storage on every call.
  return std::make_shared<S3Helper>(std::move(folder), "production", "2016-04",
                                    [storage] { return std::optional<ObjectStorageSettings>(storage); });
}

struct KeyDateCase {
  Date date;
  std::string datedPath;
};

// Names each case in gtest output by its dated path.
void PrintTo(const KeyDateCase& c, std::ostream* os) { *os << c.datedPath; }

class ObjectKeyDateTest : public ::testing::TestWithParam<KeyDateCase> {};

TEST_P(ObjectKeyDateTest, HourOfTheUploadInUtcNamesTheDirectory) {
  TestSandbox sandbox;
  auto helper = helperFor(localStorage("http://127.0.0.1:7480"));
  const std::string key = helper->getURLDirectoryPath("edz_app_user_uuid.gz", GetParam().date);
  // rfind(..., 0) == 0 is a prefix test: the key must begin with the dated directory followed by
  // edz_.
  EXPECT_EQ(key.rfind("ios/production/events_raw/v=2016-04/" + GetParam().datedPath + "edz_", 0), 0u) << key;
}

// The last second of a year, the first second of the next, and a single-digit day and hour, which
// must be zero-padded to two digits.
INSTANTIATE_TEST_SUITE_P(YearEnd, ObjectKeyDateTest,
                         ::testing::Values(KeyDateCase{utcDate(2026, 12, 31, 23, 59, 59), "y=2026/m=12/d=31/h=23/"},
                                           KeyDateCase{utcDate(2027, 1, 1, 0, 0, 0), "y=2027/m=01/d=01/h=00/"},
                                           KeyDateCase{utcDate(2026, 12, 4, 7, 30, 0), "y=2026/m=12/d=04/h=07/"}));

TEST(S3RequestBuilderTest, ObjectNameCarriesTheAppIdWithoutDotsTheUserAndAFreshUuid) {
  testing::SandboxOptions options;
  // Dots in the bundle id are removed in the object name, giving AlphaBetaGamma.
  options.bundleId = "Alpha.Beta.Gamma";
  TestSandbox sandbox(options);
  S3RequestBuilder builder(helperFor(localStorage("http://127.0.0.1:7480")), configWithKeys("AKID", "secret"));
  auto request = builder.build("payload", utcDate(2026, 12, 4, 7, 0, 0));
  ASSERT_TRUE(request);
  std::smatch m;
  // Captures the key field's value: the text after its header block up to the next CR.
  const std::regex keyField("name=\"key\"\r\n\r\n([^\r]*)\r\n");
  ASSERT_TRUE(std::regex_search(request->body, m, keyField));
  // edz_, the app id without dots, the user id and an upper-case hyphenated UUID, under the hour
  // directory of the build date.
  const std::regex keyForm("ios/production/events_raw/v=2016-04/y=2026/m=12/d=04/h=07/edz_AlphaBetaGamma_" +
                           AppIdentity::userId() +
                           "_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.gz");
  EXPECT_TRUE(std::regex_match(m[1].str(), keyForm)) << m[1];
}

TEST(S3HelperTest, PolicyExpiresSixHoursAfterTheRequestDateWithMilliseconds) {
  TestSandbox sandbox;
  auto helper = helperFor(localStorage("http://127.0.0.1:7480", "bucket-owner-full-control"));
  auto policy = helper->getPolicyWith("20261231T235959Z", "bucket-owner-full-control", "AWS4-HMAC-SHA256",
                                      "AKID/20261231/us-east-1/s3/aws4_request", "86400", 6);
  ASSERT_TRUE(policy);
  // The policy is base64-encoded JSON.
  auto text = base64DecodeIgnoringUnknown(*policy);
  ASSERT_TRUE(text);
  const auto json = nlohmann::ordered_json::parse(*text);
  // Six hours after 23:59:59 crosses midnight and the year, giving 05:59:59, written with three
  // millisecond digits.
  EXPECT_EQ(json["expiration"], "2027-01-01T05:59:59.000Z");
  // Compared as an ordered array, so the order of the conditions matters; the bucket comes from
  // localStorage, and the key only has to start with "ios".
  const auto expected = nlohmann::ordered_json::parse(R"([
    {"bucket": "incoming-data-tavlo"}, {"acl": "bucket-owner-full-control"},
    {"x-amz-algorithm": "AWS4-HMAC-SHA256"}, {"x-amz-credential": "AKID/20261231/us-east-1/s3/aws4_request"},
    {"x-amz-date": "20261231T235959Z"}, {"x-amz-expires": "86400"}, ["starts-with", "$key", "ios"]])");
  EXPECT_EQ(json["conditions"], expected);
  // The encoded policy must be a single line.
  EXPECT_EQ(policy->find('\n'), std::string::npos);
}

TEST(S3HelperTest, SigningKeyMatchesThePublishedDerivationExample) {
  // The worked example of the SigV4 documentation.
  const std::string key =
      sigV4SigningKey("wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "20120215", "us-east-1", "iam", "aws4_request");
  EXPECT_EQ(lowerHex(key), "f4780e2d9f65fa895f9c67b32ce1baf0b0d8a43505a000a1a9e090d414db404d");
}

TEST(S3HelperTest, SignatureIsTheHmacOfThePolicyUnderTheDaysKey) {
  // No storage is needed, because the signature depends only on its arguments.
  S3Helper helper("events_raw", "production", "2016-04", [] { return std::optional<ObjectStorageSettings>(); });
  const Date date = utcDate(2026, 12, 4, 7, 0, 0);
  const std::string signature =
      helper.getAmazonSignature("cG9saWN5", "secret", "us-east-1", "s3", "aws4_request", date);
  // The date's day selects the signing key's date, 20261204 here, and the HMAC-SHA256 is taken
  // over the policy text exactly as given. Its 32 bytes make 64 lower-case hex digits.
  EXPECT_EQ(signature,
            lowerHex(hmacSha256(sigV4SigningKey("secret", "20261204", "us-east-1", "s3", "aws4_request"), "cG9saWN5")));
  EXPECT_TRUE(std::regex_match(signature, std::regex("[0-9a-f]{64}")));
}

struct HostCase {
  std::string endpoint;
  S3AddressingStyle style;
  std::string host;
  std::string otherBucket;  // the address of the bucket "other-bucket"
};

void PrintTo(const HostCase& c, std::ostream* os) { *os << c.endpoint; }

class S3HostTest : public ::testing::TestWithParam<HostCase> {};

TEST_P(S3HostTest, BucketGoesInTheHostNameOrInThePath) {
  auto storage = localStorage(GetParam().endpoint);
  storage.addressingStyle = GetParam().style;
  // Virtual-hosted style puts the bucket before the endpoint host, dropping a trailing slash; path
  // style appends /bucket; an unparseable endpoint gives empty strings.
  EXPECT_EQ(helperFor(storage)->getHost(), GetParam().host);
  EXPECT_EQ(helperFor(storage)->getBaseURL("other-bucket"), GetParam().otherBucket);
  // An empty bucket name always gives an empty base URL.
  EXPECT_EQ(helperFor(storage)->getBaseURL(""), "");
}

INSTANTIATE_TEST_SUITE_P(
    Styles, S3HostTest,
    ::testing::Values(HostCase{"https://s3.amazonaws.com", S3AddressingStyle::virtualHosted,
                               "https://incoming-data-tavlo.s3.amazonaws.com", "https://other-bucket.s3.amazonaws.com"},
                      HostCase{"https://s3.us-east-1.amazonaws.com/", S3AddressingStyle::virtualHosted,
                               "https://incoming-data-tavlo.s3.us-east-1.amazonaws.com",
                               "https://other-bucket.s3.us-east-1.amazonaws.com"},
                      HostCase{"http://127.0.0.1:7480", S3AddressingStyle::path,
                               "http://127.0.0.1:7480/incoming-data-tavlo", "http://127.0.0.1:7480/other-bucket"},
                      HostCase{"not a url", S3AddressingStyle::path, "", ""}));

TEST(S3HelperTest, NoDeploymentMeansNoHost) {
  TestSandbox sandbox;
  // With no deployment installed, the one-argument S3Helper has no storage, so host and base URL
  // are empty even for a named bucket.
  installDeployment(nullptr);
  EXPECT_EQ(S3Helper("events_raw").getHost(), "");
  EXPECT_EQ(S3Helper("events_raw").getBaseURL("incoming-data-tavlo"), "");
}

TEST(S3HelperTest, EachPayloadGetsAFileNameOfItsOwn) {
  testing::SandboxOptions options;
  options.bundleId = "Alpha.Beta.Gamma";
  TestSandbox sandbox(options);
  auto helper = helperFor(localStorage("http://127.0.0.1:7480"));
  const std::string first = helper->generateFileName();
  const std::regex nameForm("edz_AlphaBetaGamma_" + AppIdentity::userId() +
                            "_[0-9A-F]{8}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{4}-[0-9A-F]{12}\\.gz");
  EXPECT_TRUE(std::regex_match(first, nameForm)) << first;
  // Each call must differ, through its fresh UUID.
  EXPECT_NE(helper->generateFileName(), first);
}

struct UnwrapCase {
  std::string text;
  bool secret;
  std::string key;
};

// Prints only the kind and the text's length.
void PrintTo(const UnwrapCase& c, std::ostream* os) { *os << (c.secret ? "secret:" : "access:") << c.text.size(); }

class UnwrapKeyTest : public ::testing::TestWithParam<UnwrapCase> {};

TEST_P(UnwrapKeyTest, KeysAreUnwrappedFromTheirTransportForm) {
  const auto& c = GetParam();
  EXPECT_EQ(c.secret ? unwrapSecretKey(c.text) : unwrapAccessKey(c.text), c.key);
}

// Access-key text loses a five-character lead and secret-key text a four-character one before
// decoding, which is why the same remainder after different leads yields the same key; text no
// longer than its lead gives an empty key.
INSTANTIATE_TEST_SUITE_P(Forms, UnwrapKeyTest,
                         ::testing::Values(UnwrapCase{"ABCD", false, ""}, UnwrapCase{"ABCD", true, ""},
                                           UnwrapCase{"", false, ""},
                                           UnwrapCase{"xxxxxQUtJREVYQU1QTEU=", false, "AKIDEXAMPLE"},
                                           UnwrapCase{"xxxxQUtJREVYQU1QTEU=", true, "AKIDEXAMPLE"},
                                           // Characters outside the alphabet are skipped, padding or not.
                                           UnwrapCase{"xxxxxQUtJ\nREVY QU1Q*TEU", false, "AKIDEXAMPLE"},
                                           // Bytes that are not UTF-8, and a dangling sixth of a byte.
                                           UnwrapCase{"xxxxx//79", false, ""}, UnwrapCase{"xxxxxQUtJR", false, ""},
                                           UnwrapCase{"xxxxx", false, ""}));

// Splits a multipart body into its parts' header blocks and contents.
struct Part {
  std::string headers, content;
};
std::vector<Part> parts(const std::string& body) {
  const std::string delimiter = std::string("--") + S3RequestBuilder::kBoundary;
  std::vector<Part> out;
  std::size_t at = 0;
  while (true) {
    // Each round must start at a delimiter, followed either by --CRLF, which closes the body with
    // nothing after it, or by CRLF, which opens a part.
    EXPECT_EQ(body.compare(at, delimiter.size(), delimiter), 0);
    at += delimiter.size();
    if (body.compare(at, 4, "--\r\n") == 0) {
      EXPECT_EQ(at + 4, body.size()) << "bytes after the closing boundary";
      return out;
    }
    EXPECT_EQ(body.compare(at, 2, "\r\n"), 0);
    at += 2;
    // Headers end at the first blank line. Content runs to the CRLF before the next full
    // delimiter, so content holding CRLF-- without the boundary text stays whole.
    const auto headersEnd = body.find("\r\n\r\n", at);
    const auto next = body.find("\r\n" + delimiter, headersEnd);
    if (headersEnd == std::string::npos || next == std::string::npos) {
      ADD_FAILURE() << "truncated part";
      return out;
    }
    out.push_back({body.substr(at, headersEnd - at), body.substr(headersEnd + 4, next - headersEnd - 4)});
    // Skips the CRLF so that the next round starts at the delimiter.
    at = next + 2;
  }
}

TEST(S3RequestBuilderTest, BodyIsByteForByteTheFormTheServiceExpects) {
  S3RequestBuilder::FormFields f{"AKID/20261204/us-east-1/s3/aws4_request",
                                 "20261204T070000Z",
                                 "abc123",
                                 "private",
                                 "ios/production/events_raw/v=2016-04/y=2026/m=12/d=04/h=07/edz_a_u_X.gz",
                                 "UE9MSUNZ"};
  // Fourteen bytes with an embedded NUL, a CRLF and two dashes, so the body must be built by
  // length and the payload cannot be mistaken for a boundary.
  const std::string payload("\x1f\x8b\x08\0binary\r\n--", 14);
  // The algorithm and x-amz-expires (86400) are fixed; the other fields come from FormFields. The
  // file part is last, named after the key's last path segment.
  const std::string expected =
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; "
      "name=\"x-amz-algorithm\"\r\n\r\nAWS4-HMAC-SHA256\r\n"
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; name=\"x-amz-credential\"\r\n\r\n"
      "AKID/20261204/us-east-1/s3/aws4_request\r\n"
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; name=\"x-amz-date\"\r\n\r\n20261204T070000Z\r\n"
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; name=\"x-amz-expires\"\r\n\r\n86400\r\n"
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; name=\"x-amz-signature\"\r\n\r\nabc123\r\n"
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; name=\"acl\"\r\n\r\nprivate\r\n"
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; name=\"key\"\r\n\r\n"
      "ios/production/events_raw/v=2016-04/y=2026/m=12/d=04/h=07/edz_a_u_X.gz\r\n"
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; name=\"policy\"\r\n\r\nUE9MSUNZ\r\n"
      "--DataBoundry21321312ASdsa123\r\nContent-Disposition: form-data; name=\"file\"; filename=\"edz_a_u_X.gz\"\r\n"
      "Content-Type: application/octet-stream\r\n\r\n" +
      payload + "\r\n--DataBoundry21321312ASdsa123--\r\n";
  EXPECT_EQ(S3RequestBuilder::multipartBody(f, payload), expected);
}

TEST(S3RequestBuilderTest, BuiltRequestSignsItsOwnPolicyAndCarriesTheDeploymentsAcl) {
  TestSandbox sandbox;
  auto storage = localStorage("http://127.0.0.1:7480", "authenticated-read");
  auto helper = helperFor(storage);
  S3RequestBuilder builder(helper, configWithKeys("AKIDEXAMPLE", "s3cr3t"));
  const Date date = utcDate(2026, 12, 31, 23, 59, 59);
  auto request = builder.build("payload bytes", date);
  ASSERT_TRUE(request);
  EXPECT_EQ(request->method, "POST");
  EXPECT_EQ(request->url, "http://127.0.0.1:7480/incoming-data-tavlo");
  EXPECT_EQ(request->timeout, std::chrono::seconds(60));
  const HttpHeaders headers{{"Content-Type", "multipart/form-data; boundary=DataBoundry21321312ASdsa123"},
                            {"Content-Length", std::to_string(request->body.size())}};
  EXPECT_EQ(request->headers, headers);

  const auto ps = parts(request->body);
  // Eight form fields plus the file part.
  ASSERT_EQ(ps.size(), 9u);
  const std::vector<std::string> names{
      "x-amz-algorithm", "x-amz-credential", "x-amz-date", "x-amz-expires", "x-amz-signature", "acl", "key", "policy"};
  std::map<std::string, std::string> fields;
  for (std::size_t i = 0; i < names.size(); ++i) {
    EXPECT_EQ(ps[i].headers, "Content-Disposition: form-data; name=\"" + names[i] + "\"");
    fields[names[i]] = ps[i].content;
  }
  EXPECT_EQ(ps[8].content, "payload bytes");
  EXPECT_EQ(fields["x-amz-credential"], "AKIDEXAMPLE/20261231/us-east-1/s3/aws4_request");
  EXPECT_EQ(fields["x-amz-date"], "20261231T235959Z");
  EXPECT_EQ(fields["acl"], "authenticated-read");
  // Recomputed from the policy field as sent, so the signature must sign exactly that text under
  // the secret and the date's day.
  EXPECT_EQ(fields["x-amz-signature"],
            helper->getAmazonSignature(fields["policy"], "s3cr3t", "us-east-1", "s3", "aws4_request", date));
  const auto policy = nlohmann::json::parse(*base64DecodeIgnoringUnknown(fields["policy"]));
  // Indices 1 and 3 follow the condition order shown in the policy test.
  EXPECT_EQ(policy["conditions"][1]["acl"], "authenticated-read");
  EXPECT_EQ(policy["conditions"][3]["x-amz-credential"], fields["x-amz-credential"]);
}

TEST(S3RequestBuilderTest, FourCharacterAccessKeyTextSignsWithAnEmptyKey) {
  TestSandbox sandbox;
  Configuration c;
  // Four characters is no longer than the access key's lead, so the key is empty and the
  // credential starts with /.
  c.aKey = "ABCD";
  c.sKey = testing::wrapSecretKey("s3cr3t");
  S3RequestBuilder builder(helperFor(localStorage("http://127.0.0.1:7480")),
                           std::make_shared<testing::FixedConfigurationManager>(c));
  auto request = builder.build("payload", utcDate(2026, 12, 4, 7, 0, 0));
  ASSERT_TRUE(request);
  // The credential value right after its header block begins with / because the key is empty.
  EXPECT_NE(request->body.find("\r\n\r\n/20261204/us-east-1/s3/aws4_request\r\n"), std::string::npos);
}

TEST(S3RequestBuilderTest, NoEndpointBuildsNothing) {
  TestSandbox sandbox;
  S3RequestBuilder builder(std::make_shared<S3Helper>("events_raw", "production", "2016-04",
                                                      [] { return std::optional<ObjectStorageSettings>(); }),
                           configWithKeys("AKID", "secret"));
  // build returns nothing when the settings function gives no storage.
  EXPECT_FALSE(builder.build("payload", utcDate(2026, 12, 4, 7, 0, 0)));
}

// Answers every request with what the test sets, and keeps the requests.
class ScriptedHttpHelper final : public IHttpRequestHelper {
 public:
  // Defaults to a 204 with an empty body.
  HttpOutcome answer{false, HttpResponse{204, {}, std::string(), std::nullopt}};
  std::vector<HttpRequest> sent;

  // Only sendRequestReportingWithheld is expected; any other entry point fails the test.
  void sendRequest(HttpRequest, std::optional<QueryParameters>, SimpleCallback) override { ADD_FAILURE(); }
  void sendRequest(HttpRequest, std::optional<QueryParameters>, ResponseCallback) override { ADD_FAILURE(); }
  void sendRequest(HttpRequest, ResponseCallback) override { ADD_FAILURE(); }
  // Answers synchronously, so the sender's callback runs before sendPayload returns.
  void sendRequestReportingWithheld(HttpRequest request, OutcomeCallback callback) override {
    sent.push_back(std::move(request));
    callback(answer);
  }
  std::optional<std::string> appendQueryStringParameters(const std::string&, const std::string&,
                                                         const QueryParameters&) override {
    return std::nullopt;
  }
  std::string createQueryString(const QueryParameters&) override { return ""; }
};

// Relies on the synchronous fake: reports are collected through a reference to a local and
// returned once sendPayload is back.
std::vector<PayloadReport> send(S3DataFileSender& sender, std::string payload) {
  std::vector<PayloadReport> reports;
  sender.sendPayload(std::move(payload), [&](PayloadReport report) { reports.push_back(std::move(report)); });
  return reports;
}

class S3DataFileSenderTest : public ::testing::Test {
 protected:
  TestSandbox sandbox;
  std::shared_ptr<ScriptedHttpHelper> http = std::make_shared<ScriptedHttpHelper>();
  S3DataFileSender sender{http, std::make_shared<S3RequestBuilder>(helperFor(localStorage("http://127.0.0.1:7480")),
                                                                   configWithKeys("AKID", "secret"))};
};

TEST_F(S3DataFileSenderTest, SmallPayloadsAreSentNotDropped) {
  // 1, 2000 and 2001 bytes are all sent and accepted.
  for (std::size_t size : {1u, 2000u, 2001u}) {
    const auto reports = send(sender, std::string(size, 'x'));
    ASSERT_EQ(reports.size(), 1u) << size;
    EXPECT_EQ(reports[0].result, PayloadResult::accepted) << size;
    EXPECT_TRUE(reports[0].accepted()) << size;
  }
  ASSERT_EQ(http->sent.size(), 3u);
  // The 2000-byte payload appears verbatim in the second request's body.
  EXPECT_NE(http->sent[1].body.find(std::string(2000, 'x')), std::string::npos);
}

TEST_F(S3DataFileSenderTest, EmptyPayloadIsNotSentAndFails) {
  const auto reports = send(sender, "");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, PayloadResult::notBuilt);
  EXPECT_FALSE(reports[0].accepted());
  // An empty payload is reported as notBuilt and reaches no request.
  EXPECT_TRUE(http->sent.empty());
}

// Each way a send can end, and what the report says of it: the store's
// status, and the key the payload went under (the one in the form).
TEST_F(S3DataFileSenderTest, TheReportSaysHowTheSendEnded) {
  struct Case {
    const char* name;
    HttpOutcome answer;
    PayloadResult result;
    int status;
    bool keyed;
  };
  // Only 204 and 201 count as accepted. 202, though 2xx, is refused like 403. No status means
  // failed with status 0. A withheld send reports withheldOutsideUs and no key.
  const Case cases[] = {
      {"204", {false, HttpResponse{204, {}, std::string(), std::nullopt}}, PayloadResult::accepted, 204, true},
      {"201",
       {false, HttpResponse{201, {}, std::string("<PostResponse/>"), std::nullopt}},
       PayloadResult::accepted,
       201,
       true},
      {"202", {false, HttpResponse{202, {}, std::string(), std::nullopt}}, PayloadResult::refused, 202, true},
      {"403",
       {false, HttpResponse{403, {}, std::string("<Error><Code>AccessDenied</Code></Error>"), std::nullopt}},
       PayloadResult::refused,
       403,
       true},
      {"no answer",
       {false, HttpResponse{std::nullopt, {}, std::nullopt, std::string("connection refused")}},
       PayloadResult::failed,
       0,
       true},
      {"withheld", {true, HttpResponse{}}, PayloadResult::withheldOutsideUs, 0, false},
  };
  for (const auto& c : cases) {
    http->answer = c.answer;
    http->sent.clear();
    const auto reports = send(sender, "payload");
    ASSERT_EQ(reports.size(), 1u) << c.name;
    EXPECT_EQ(reports[0].result, c.result) << c.name;
    EXPECT_EQ(reports[0].httpStatus, c.status) << c.name;
    ASSERT_EQ(http->sent.size(), 1u) << c.name;
    const std::string& body = http->sent[0].body;
    const std::string marker = "name=\"key\"\r\n\r\n";
    // Pulls the key field out of the form as sent, to compare it with the reported key.
    const auto at = body.find(marker) + marker.size();
    const std::string formKey = body.substr(at, body.find("\r\n", at) - at);
    EXPECT_EQ(reports[0].objectKey, c.keyed ? formKey : "") << c.name;
  }
}

// What the Ceph gateway answers a POST whose policy expired by its clock,
// as it answered one signed eight hours in the past.
const char* const kGatewayPolicyExpired =
    "<?xml version=\"1.0\" encoding=\"UTF-8\"?><Error><Code>AccessDenied</Code><Message>Policy expired</Message>"
    "<BucketName>incoming-data-tavlo</BucketName><RequestId>tx00000ed3b2506d70f0e7f-006b1e4b24-1016-default</RequestId>"
    "<HostId>1016-default-default</HostId></Error>";

TEST(S3ErrorResponseTest, RefusalsForTheClockAreToldApartFromOthers) {
  struct Case {
    const char* name;
    int status;
    std::string body;
    std::optional<std::string> text;  // none: not a clock refusal
  };
  const std::string prefix = "Object storage refused the upload: ";
  const std::string policy = prefix + "the upload policy had expired by its clock; is the device clock wrong? ";
  const std::string skew = prefix + "the request time was too far from its clock; is the device clock wrong? ";
  // A clock refusal needs AccessDenied with an expired-policy message, matched in any case after
  // entity decoding, or RequestTimeTooSkewed with or without a message at 400 or 403. Other codes,
  // a missing code, and cut-off, non-XML or empty bodies give none.
  const Case cases[] = {
      {"gateway, policy expired", 403, kGatewayPolicyExpired, policy + "(HTTP 403 AccessDenied: Policy expired)"},
      {"AWS, policy expired", 403,
       "<?xml version=\"1.0\" encoding=\"UTF-8\"?>\n<Error><Code>AccessDenied</Code><Message>Invalid according to "
       "Policy: Policy expired.</Message><RequestId>R</RequestId><HostId>H</HostId></Error>",
       policy + "(HTTP 403 AccessDenied: Invalid according to Policy: Policy expired.)"},
      {"request time too skewed", 403,
       "<Error><Code>RequestTimeTooSkewed</Code><Message>The difference between the request time and the current "
       "time is too large.</Message><RequestTime>20261213T010000Z</RequestTime><MaxAllowedSkewMilliseconds>900000"
       "</MaxAllowedSkewMilliseconds></Error>",
       skew + "(HTTP 403 RequestTimeTooSkewed: The difference between the request time and the current time is too "
              "large.)"},
      {"skewed without a message", 400, "<Error><Code>RequestTimeTooSkewed</Code></Error>",
       skew + "(HTTP 400 RequestTimeTooSkewed)"},
      {"entities decoded", 403,
       "<Error><Code>AccessDenied</Code><Message>Policy &quot;p&quot; EXPIRED &amp; gone"
       "</Message></Error>",
       policy + "(HTTP 403 AccessDenied: Policy \"p\" EXPIRED & gone)"},
      {"access denied for another reason", 403,
       "<Error><Code>AccessDenied</Code><Message>Access Denied</Message></Error>", std::nullopt},
      {"wrong signature", 403,
       "<Error><Code>SignatureDoesNotMatch</Code><Message>expired or not, it does not match</Message></Error>",
       std::nullopt},
      {"no code", 403, "<Error><Message>Policy expired</Message></Error>", std::nullopt},
      {"cut short", 403, "<Error><Code>AccessDenied</Code><Message>Policy exp", std::nullopt},
      {"not XML", 403, "Policy expired", std::nullopt},
      {"empty", 403, "", std::nullopt},
  };
  for (const auto& c : cases) {
    const auto error = parseS3ErrorResponse(c.body);
    // A body that does not parse skips clockRefusalText and counts as no clock refusal.
    const auto text = error ? clockRefusalText(c.status, *error) : std::nullopt;
    EXPECT_EQ(text, c.text) << c.name;
  }
  // A 5000-character message must be kept under 400 characters.
  const auto cut =
      parseS3ErrorResponse("<Error><Code>AccessDenied</Code><Message>" + std::string(5000, 'x') + "</Message></Error>");
  ASSERT_TRUE(cut);
  EXPECT_LT(cut->message.size(), 400u);
}

// A refusal for the clock is reported for the attempt to record once; the
// sender records no error of its own for it. Other refusals are logged as
// the request helper always logged them.
TEST_F(S3DataFileSenderTest, ARefusalForTheClockIsReportedNotRecorded) {
  http->answer = HttpOutcome{false, HttpResponse{403, {}, std::string(kGatewayPolicyExpired), std::nullopt}};
  auto reports = send(sender, "payload");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, PayloadResult::refused);
  EXPECT_EQ(reports[0].httpStatus, 403);
  EXPECT_EQ(reports[0].clockRefusal,
            "Object storage refused the upload: the upload policy had expired by its clock; is the device clock "
            "wrong? (HTTP 403 AccessDenied: Policy expired)");
  // No error is stored for the clock refusal.
  EXPECT_TRUE(Tracer::errorManager().get().empty());

  // A different 403 gets no clockRefusal and exactly one stored error whose message carries the
  // code and the status.
  http->answer = HttpOutcome{
      false, HttpResponse{403, {}, std::string("<Error><Code>SignatureDoesNotMatch</Code></Error>"), std::nullopt}};
  reports = send(sender, "payload");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, PayloadResult::refused);
  EXPECT_FALSE(reports[0].clockRefusal);
  const auto errors = Tracer::errorManager().get();
  ASSERT_EQ(errors.size(), 1u);
  EXPECT_NE(errors[0].message.find("SignatureDoesNotMatch"), std::string::npos) << errors[0].message;
  EXPECT_NE(errors[0].message.find("\"statusCode\": \"403\""), std::string::npos) << errors[0].message;
}

TEST(S3DataFileSenderStandaloneTest, RequestThatCannotBeBuiltIsAnErrorWithNothingSent) {
  TestSandbox sandbox;
  auto http = std::make_shared<ScriptedHttpHelper>();
  // The test expects an endpoint without a scheme to produce notBuilt, with nothing sent.
  S3DataFileSender sender(http, std::make_shared<S3RequestBuilder>(helperFor(localStorage("no scheme here")),
                                                                   configWithKeys("AKID", "secret")));
  const auto reports = send(sender, "payload");
  ASSERT_EQ(reports.size(), 1u);
  EXPECT_EQ(reports[0].result, PayloadResult::notBuilt);
  EXPECT_TRUE(http->sent.empty());
}

}  // namespace
}  // namespace murro
