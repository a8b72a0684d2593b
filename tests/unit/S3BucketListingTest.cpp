// Reading bucket listings: the signed GET and the answer's parsing.
#include <gtest/gtest.h>

#include "S3BucketListing.h"
#include "net/HMacSHA256Murro.h"
#include "upload/S3Helper.h"

namespace murro {
namespace {

TEST(S3BucketListingTest, PageGivesKeysSizesAndTheContinuationToken) {
  // The &amp; in the first key is decoded, the second entry's ETag is ignored, and a size of 0 is
  // accepted.
  auto page = parseListObjects(
      "<?xml version=\"1.0\"?><ListBucketResult><IsTruncated>true</IsTruncated>"
      "<Contents><Key>ios/a&amp;b.gz</Key><Size>12</Size></Contents>"
      "<Contents><Key>ios/c.gz</Key><ETag>&quot;x&quot;</ETag><Size>0</Size></Contents>"
      "<NextContinuationToken>tok/en=</NextContinuationToken></ListBucketResult>");
  // Prints the parse error if the page fails.
  ASSERT_TRUE(page) << page.error();
  const std::vector<S3ObjectInfo> expected{{"ios/a&b.gz", 12}, {"ios/c.gz", 0}};
  EXPECT_EQ(page.value().objects, expected);
  EXPECT_EQ(page.value().continuationToken, "tok/en=");
}

TEST(S3BucketListingTest, AnythingButAWholeListingIsAnError) {
  // An error document, empty input, a document cut off mid-entry, a negative size, an entry
  // without a key, and a truncated listing without a continuation token must all fail.
  for (const char* xml :
       {"<Error><Code>AccessDenied</Code></Error>", "", "<ListBucketResult><Contents><Key>x</Key><Size>12",
        "<ListBucketResult><Contents><Key>x</Key><Size>-1</Size></Contents></ListBucketResult>",
        "<ListBucketResult><Contents><Size>1</Size></Contents></ListBucketResult>",
        "<ListBucketResult><IsTruncated>true</IsTruncated></ListBucketResult>"})
    EXPECT_FALSE(parseListObjects(xml)) << xml;
}

TEST(S3BucketListingTest, RequestIsSignedOverTheCanonicalPathAndQuery) {
  ObjectStorageSettings storage{"http://127.0.0.1:7480", "incoming-data-tavlo", "us-east-1", S3AddressingStyle::path,
                                "private"};
  const Date date = dateFromUnixSeconds(1798761599);  // 2026-12-31 23:59:59
  const auto request = makeListObjectsRequest(storage, "AKID", "secret", "ios/production/", date);
  EXPECT_EQ(request.method, "GET");
  // Path style puts the bucket in the path, and the prefix's slashes are percent-encoded in the
  // query.
  EXPECT_EQ(request.url, "http://127.0.0.1:7480/incoming-data-tavlo?list-type=2&prefix=ios%2Fproduction%2F");
  // The canonical request: method, bucket path, query, the three signed headers one per line, a
  // blank line, the signed header list, and the unsigned-payload marker.
  const std::string canonical =
      "GET\n/incoming-data-tavlo\nlist-type=2&prefix=ios%2Fproduction%2F\nhost:127.0.0.1:7480\n"
      "x-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:20261231T235959Z\n\n"
      "host;x-amz-content-sha256;x-amz-date\nUNSIGNED-PAYLOAD";
  // String to sign: the algorithm, the timestamp, the credential scope for the day and region, and
  // the hex SHA-256 of the canonical request.
  const std::string toSign =
      "AWS4-HMAC-SHA256\n20261231T235959Z\n20261231/us-east-1/s3/aws4_request\n" + sha256Hex(canonical);
  const std::string signature =
      lowerHex(hmacSha256(sigV4SigningKey("secret", "20261231", "us-east-1", "s3", "aws4_request"), toSign));
  // host is signed but is not among the returned headers.
  const HttpHeaders headers{{"x-amz-content-sha256", "UNSIGNED-PAYLOAD"},
                            {"x-amz-date", "20261231T235959Z"},
                            {"Authorization",
                             "AWS4-HMAC-SHA256 Credential=AKID/20261231/us-east-1/s3/aws4_request, "
                             "SignedHeaders=host;x-amz-content-sha256;x-amz-date, Signature=" +
                                 signature}};
  EXPECT_EQ(request.headers, headers);
}

}  // namespace
}  // namespace murro
