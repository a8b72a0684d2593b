// Our SigV4 POST signature against botocore's, for the same policy, date,
// region and secret. The gateway checks signatures but not the credential's
// region, so only an independent implementation catches a wrong region.
#include <gtest/gtest.h>

#include <nlohmann/json.hpp>

#include "base/DateText.h"
#include "support/ScratchDir.h"
#include "support/TestSandbox.h"
#include "upload/S3Helper.h"

namespace murro {
namespace {

// One parameter set: the secret and region go to both signers, and unixSeconds fixes the signing
// instant so that both sides sign the same date.
struct OracleCase {
  std::string secret, region;
  std::int64_t unixSeconds;
};

// Names each case region@seconds in gtest output, which keeps the secret out of test names.
void PrintTo(const OracleCase& c, std::ostream* os) { *os << c.region << "@" << c.unixSeconds; }

class S3SignatureOracleTest : public ::testing::TestWithParam<OracleCase> {};

TEST_P(S3SignatureOracleTest, BotocoreComputesTheSameSignature) {
  const auto& c = GetParam();
  testing::TestSandbox sandbox;
  ObjectStorageSettings storage;
  storage.bucket = "incoming-data-tavlo";
  storage.region = c.region;
  // The settings lambda captures storage by value, so the helper sees this case's bucket and
  // region.
  S3Helper helper("events_raw", "production", "2016-04", [storage] { return std::optional(storage); });
  const Date date = dateFromUnixSeconds(static_cast<double>(c.unixSeconds));
  const std::string amzDate = formatDateText(date, DateTextForm::amzDate);
  // The credential scope carries the case's region and is embedded in the policy that both sides
  // sign.
  const std::string credential = helper.getCredential("AKIDEXAMPLE", date, c.region, "s3", "aws4_request");
  const auto policy = helper.getPolicyWith(amzDate, "private", "AWS4-HMAC-SHA256", credential, "86400", 6);
  ASSERT_TRUE(policy);
  const std::string ours = helper.getAmazonSignature(*policy, c.secret, c.region, "s3", "aws4_request", date);

  testing::ScratchDir scratch;
  scratch.write(
      "input.json",
      nlohmann::json{{"policy", *policy}, {"amz_date", amzDate}, {"region", c.region}, {"secret", c.secret}}.dump());
  // The script builds botocore's POST signer with the same key and region, pins its timestamp to
  // our amzDate through the request context, and prints with no trailing newline so the comparison
  // is byte for byte.
  scratch.write("oracle.py", R"(import json, sys
from botocore.auth import S3SigV4PostAuth
from botocore.awsrequest import AWSRequest
from botocore.credentials import Credentials
args = json.load(open(sys.argv[1]))
auth = S3SigV4PostAuth(Credentials("AKIDEXAMPLE", args["secret"]), "s3", args["region"])
request = AWSRequest(method="POST", url="https://incoming-data-tavlo.s3.amazonaws.com/")
request.context["timestamp"] = args["amz_date"]
print(auth.signature(args["policy"], request), end="")
)");
  const auto result =
      testing::runCommand("/usr/bin/python3 " + scratch.file("oracle.py") + " " + scratch.file("input.json"));
  // A failing script, such as one without botocore, stops here with its output rather than as a
  // signature mismatch.
  ASSERT_EQ(result.status, 0) << result.output;
  EXPECT_EQ(ours, result.output);
}

// The third secret holds spaces, an ampersand, quotes and non-ASCII bytes, which must reach the
// script unchanged through the JSON input.
INSTANTIATE_TEST_SUITE_P(Cases, S3SignatureOracleTest,
                         ::testing::Values(OracleCase{"murro-local-secret-key-for-the-gateway", "us-east-1",
                                                      1798761599},  // 2026-12-31 23:59:59
                                           OracleCase{"wJalrXUtnFEMI/K7MDENG+bPxRfiCYEXAMPLEKEY", "eu-west-1",
                                                      1798761600},
                                           OracleCase{"sp ace & \"quote\" \xc3\xa9", "ap-southeast-2", 1800000000}));

}  // namespace
}  // namespace murro
