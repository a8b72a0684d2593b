/*
 * Builds SigV4-signed GET requests for S3-style object storage, sends them over CurlHttpTransport
 * with a blocking wait, and parses the XML of version-2 list responses. listBucketObjects repeats
 * the list request, passing each page's continuation token into the next request until a page
 * arrives without one. fetchBucketObject does a single GET of one key. The XML is read by literal
 * substring search rather than a parser, and only the five named entities are unescaped.
 */
#include "S3BucketListing.h"

#include <charconv>
#include <future>
#include <map>

#include "base/DateText.h"
#include "net/HMacSHA256Murro.h"
#include "platform/posix/CurlHttpTransport.h"
#include "upload/S3Helper.h"

namespace murro {
namespace {

// Only the five named entities are replaced. Anything else, including numeric references or an '&'
// with no ';' after it, is copied as is; for example, "a&amp;b&x;" becomes "a&b&x;".
std::string xmlUnescape(std::string_view text) {
  static const std::map<std::string_view, char> kEntities{
      {"amp", '&'}, {"lt", '<'}, {"gt", '>'}, {"quot", '"'}, {"apos", '\''}};
  std::string out;
  out.reserve(text.size());
  for (std::size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '&') {
      const auto end = text.find(';', i);
      if (end != std::string_view::npos) {
        auto it = kEntities.find(text.substr(i + 1, end - i - 1));
        if (it != kEntities.end()) {
          out.push_back(it->second);
          // Jumping i to the ';' lets the loop's ++i continue just past the entity.
          i = end;
          continue;
        }
      }
    }
    out.push_back(text[i]);
  }
  return out;
}

// The text of the first <tag>...</tag> in `xml` from `from` up to `limit`.
std::optional<std::string_view> element(std::string_view xml, std::string_view tag, std::size_t from = 0,
                                        std::size_t limit = std::string_view::npos) {
  // Tags are matched only in the exact form <tag>, so an opening tag that carries attributes is
  // not found.
  const std::string open = "<" + std::string(tag) + ">";
  const std::string close = "</" + std::string(tag) + ">";
  const auto start = xml.find(open, from);
  // The open tag must start before limit and the close tag must start no later than limit, which
  // keeps a match inside one <Contents> block when limit is that block's end.
  if (start == std::string_view::npos || start >= limit) return std::nullopt;
  const auto begin = start + open.size();
  const auto end = xml.find(close, begin);
  if (end == std::string_view::npos || end > limit) return std::nullopt;
  return xml.substr(begin, end - begin);
}

}  // namespace

// Every byte is percent-encoded in uppercase hex except A-Z, a-z, 0-9, '-', '_', '.', '~', and '/'
// when keepSlash is set. For example, "a b/c" becomes "a%20b%2Fc", or "a%20b/c" with keepSlash.
std::string sigV4UriEncode(const std::string& text, bool keepSlash) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : text) {
    if ((c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '-' || c == '_' ||
        c == '.' || c == '~' || (keepSlash && c == '/')) {
      out.push_back(static_cast<char>(c));
    } else {
      // The high nibble is written first, then the low one; byte 0xC3 becomes "%C3".
      out += {'%', kHex[c >> 4], kHex[c & 0xF]};
    }
  }
  return out;
}

namespace {

// A SigV4-signed GET of `objectPath` (empty for the bucket itself) with the
// given query parameters, the payload left unsigned as S3 allows for GETs.
HttpRequest makeSignedGet(const ObjectStorageSettings& storage, const std::string& accessKey,
                          const std::string& secretKey, const std::string& objectPath,
                          const std::map<std::string, std::string>& query, Date now) {
  HttpRequest request;
  const auto endpoint = splitEndpointUrl(storage.endpoint);
  if (!endpoint) return request;  // no URL: the transport refuses it
  const bool virtualHosted = storage.addressingStyle == S3AddressingStyle::virtualHosted;
  // Virtual-hosted addressing puts the bucket into the host name instead of the path.
  const std::string host = virtualHosted ? storage.bucket + "." + endpoint->authority : endpoint->authority;
  // The bucket itself is "/" on its own host, "/<bucket>" on the endpoint's.
  const std::string path = objectPath.empty()
                               ? endpoint->path + (virtualHosted ? "/" : "/" + storage.bucket)
                               : endpoint->path + (virtualHosted ? "" : "/" + storage.bucket) + "/" + objectPath;
  // Canonical query: parameters sorted by name, names and values encoded.
  std::string canonicalQuery;
  // std::map iterates in name order, which the canonical query requires, and the same string goes
  // into the URL, so the signed query and the sent query match.
  for (const auto& [name, value] : query) {
    if (!canonicalQuery.empty()) canonicalQuery += "&";
    canonicalQuery += sigV4UriEncode(name) + "=" + sigV4UriEncode(value);
  }
  const std::string amzDate = formatDateText(now, DateTextForm::amzDate);
  const std::string scope = credentialDateText(now) + "/" + storage.region + "/s3/aws4_request";
  const std::string signedHeaders = "host;x-amz-content-sha256;x-amz-date";
  // The canonical request is method, encoded path, query, the three headers one per line followed
  // by a blank line, the signed-header list, and the payload marker. The path is encoded here
  // exactly as it is in the URL.
  const std::string canonicalRequest = "GET\n" + sigV4UriEncode(path, true) + "\n" + canonicalQuery + "\nhost:" + host +
                                       "\nx-amz-content-sha256:UNSIGNED-PAYLOAD\nx-amz-date:" + amzDate + "\n\n" +
                                       signedHeaders + "\nUNSIGNED-PAYLOAD";
  const std::string stringToSign = "AWS4-HMAC-SHA256\n" + amzDate + "\n" + scope + "\n" + sha256Hex(canonicalRequest);
  // The signing key is derived from the secret, the date, the region and the service. The string
  // to sign ties that key to this request through the hash of the canonical request.
  const std::string signingKey =
      sigV4SigningKey(secretKey, credentialDateText(now), storage.region, "s3", "aws4_request");
  const std::string signature = lowerHex(hmacSha256(signingKey, stringToSign));
  request.method = "GET";
  request.url = endpoint->scheme + "://" + host + sigV4UriEncode(path, true) +
                (canonicalQuery.empty() ? "" : "?" + canonicalQuery);
  request.headers = {{"x-amz-content-sha256", "UNSIGNED-PAYLOAD"},
                     {"x-amz-date", amzDate},
                     {"Authorization", "AWS4-HMAC-SHA256 Credential=" + accessKey + "/" + scope +
                                           ", SignedHeaders=" + signedHeaders + ", Signature=" + signature}};
  request.timeout = std::chrono::seconds(30);
  return request;
}

HttpResponse sendAndWait(CurlHttpTransport& transport, HttpRequest request) {
  // The asynchronous send becomes a synchronous call: future.get() blocks until the transport's
  // callback sets the value, and answer lives until then.
  std::promise<HttpResponse> answer;
  auto future = answer.get_future();
  transport.send(std::move(request), [&answer](HttpResponse r) { answer.set_value(std::move(r)); });
  return future.get();
}

std::string failureText(const HttpResponse& response) {
  // A response with a status gives, for example, "HTTP 403"; without one, the transport's error
  // text or "no answer" is used.
  return response.status ? "HTTP " + std::to_string(*response.status) : response.error.value_or("no answer");
}

}  // namespace

HttpRequest makeListObjectsRequest(const ObjectStorageSettings& storage, const std::string& accessKey,
                                   const std::string& secretKey, const std::string& prefix, Date now,
                                   const std::optional<std::string>& continuationToken) {
  // "list-type" "2" selects the version-2 listing, and the continuation token is added only for
  // pages after the first.
  std::map<std::string, std::string> query{{"list-type", "2"}, {"prefix", prefix}};
  if (continuationToken) query["continuation-token"] = *continuationToken;
  return makeSignedGet(storage, accessKey, secretKey, "", query, now);
}

HttpRequest makeGetObjectRequest(const ObjectStorageSettings& storage, const std::string& accessKey,
                                 const std::string& secretKey, const std::string& key, Date now) {
  return makeSignedGet(storage, accessKey, secretKey, key, {}, now);
}

Result<S3ListPage> parseListObjects(const std::string& xml) {
  const std::string_view doc(xml);
  // Contents blocks and other elements are searched only after the root tag.
  const auto root = doc.find("<ListBucketResult");
  if (root == std::string_view::npos) return fail(std::string("not a ListBucketResult document"));
  S3ListPage page;
  std::size_t at = root;
  while (true) {
    const auto start = doc.find("<Contents>", at);
    if (start == std::string_view::npos) break;
    const auto end = doc.find("</Contents>", start);
    // An unclosed <Contents> is an error rather than the end of the listing.
    if (end == std::string_view::npos) return fail(std::string("truncated <Contents>"));
    // Key and Size must fall within this block; otherwise a later block's values could be picked
    // up.
    const auto key = element(doc, "Key", start, end);
    const auto size = element(doc, "Size", start, end);
    if (!key || !size) return fail(std::string("<Contents> without <Key> or <Size>"));
    S3ObjectInfo info{xmlUnescape(*key), 0};
    // from_chars must consume the whole text, so "12a" or an empty <Size> is rejected.
    const auto [ptr, ec] = std::from_chars(size->data(), size->data() + size->size(), info.size);
    if (ec != std::errc() || ptr != size->data() + size->size()) return fail(std::string("bad <Size>"));
    page.objects.push_back(std::move(info));
    // The next search starts at this block's close tag.
    at = end;
  }
  const auto truncated = element(doc, "IsTruncated", root);
  // Only the exact text "true" marks a truncated page; anything else, or a missing element, means
  // this is the last page.
  if (truncated && *truncated == "true") {
    const auto token = element(doc, "NextContinuationToken", root);
    // A truncated page without a token is an error instead of a loop that never advances.
    if (!token || token->empty()) return fail(std::string("truncated listing without a continuation token"));
    page.continuationToken = xmlUnescape(*token);
  }
  return page;
}

Result<std::vector<S3ObjectInfo>> listBucketObjects(const DeploymentSettings& deployment, const std::string& accessKey,
                                                    const std::string& secretKey, const std::string& prefix, Date now) {
  // One transport serves every page, and every page is signed with the same `now`.
  CurlHttpTransport transport;
  std::vector<S3ObjectInfo> all;
  std::optional<std::string> token;
  do {
    HttpRequest request = makeListObjectsRequest(deployment.objectStorage, accessKey, secretKey, prefix, now, token);
    request.allowPlainHttp = deployment.allowPlainHttp;
    const HttpResponse response = sendAndWait(transport, std::move(request));
    // No status, a status other than 200, or a missing body fails the whole listing, and the pages
    // already gathered are dropped.
    if (!response.status || *response.status != 200 || !response.body)
      return fail("listing failed: " + failureText(response));
    auto page = parseListObjects(*response.body);
    if (!page) return fail(page.error());
    all.insert(all.end(), page.value().objects.begin(), page.value().objects.end());
    token = page.value().continuationToken;
  } while (token);
  return all;
}

Result<std::string> fetchBucketObject(const DeploymentSettings& deployment, const std::string& accessKey,
                                      const std::string& secretKey, const std::string& key, Date now) {
  CurlHttpTransport transport;
  HttpRequest request = makeGetObjectRequest(deployment.objectStorage, accessKey, secretKey, key, now);
  request.allowPlainHttp = deployment.allowPlainHttp;
  const HttpResponse response = sendAndWait(transport, std::move(request));
  // Failure text names the key and the status or transport error.
  if (!response.status || *response.status != 200 || !response.body)
    return fail("fetching " + key + " failed: " + failureText(response));
  return *response.body;
}

}  // namespace murro
