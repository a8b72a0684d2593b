#include "platform/posix/CurlHttpTransport.h"

#include <curl/curl.h>

#include <cctype>
#include <cstdio>
#include <deque>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <unordered_map>

#include "platform/Platform.h"

namespace murro {
namespace {

constexpr long kDefaultTimeoutMs = 60000;

void initCurlOnce() {
  static std::once_flag once;
  std::call_once(once, [] { curl_global_init(CURL_GLOBAL_DEFAULT); });
}

bool hasHeader(const HttpHeaders& headers, const char* name) {
  const std::string wanted(name);
  for (const auto& [k, v] : headers) {
    if (k.size() != wanted.size()) continue;
    bool same = true;
    for (std::size_t i = 0; i < k.size() && same; ++i)
      same = std::tolower(static_cast<unsigned char>(k[i])) == std::tolower(static_cast<unsigned char>(wanted[i]));
    if (same) return true;
  }
  return false;
}

std::string trim(std::string s) {
  while (!s.empty() && (s.back() == '\r' || s.back() == '\n' || s.back() == ' ' || s.back() == '\t')) s.pop_back();
  std::size_t start = 0;
  while (start < s.size() && (s[start] == ' ' || s[start] == '\t')) ++start;
  return s.substr(start);
}

// "scheme://host:port" of an absolute URL, with the default port filled in
// and scheme and host in lower case; none when curl cannot read the URL.
std::optional<std::string> originOf(const std::string& url) {
  CURLU* u = curl_url();
  if (!u) return std::nullopt;
  std::optional<std::string> origin;
  char* scheme = nullptr;
  char* host = nullptr;
  char* port = nullptr;
  if (curl_url_set(u, CURLUPART_URL, url.c_str(), 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_SCHEME, &scheme, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_HOST, &host, 0) == CURLUE_OK &&
      curl_url_get(u, CURLUPART_PORT, &port, CURLU_DEFAULT_PORT) == CURLUE_OK) {
    std::string text = std::string(scheme) + "://" + host + ":" + port;
    for (char& c : text) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    origin = std::move(text);
  }
  curl_free(scheme);
  curl_free(host);
  curl_free(port);
  curl_url_cleanup(u);
  return origin;
}

bool isRedirectStatus(long code) { return code == 301 || code == 302 || code == 303 || code == 307 || code == 308; }

// One request in flight: owns its easy handle and everything curl points at.
struct Transfer {
  Transfer(HttpRequest r, std::function<void(HttpResponse)> c) : request(std::move(r)), completion(std::move(c)) {}
  ~Transfer() {
    if (easy) curl_easy_cleanup(easy);
    if (headerList) curl_slist_free_all(headerList);
  }
  Transfer(const Transfer&) = delete;
  Transfer& operator=(const Transfer&) = delete;

  HttpRequest request;
  std::function<void(HttpResponse)> completion;
  CURL* easy = nullptr;
  curl_slist* headerList = nullptr;
  std::string body;
  HttpHeaders headers;
  std::size_t headerBytes = 0;
  // Set when the answer passed a limit and the transfer was cut off.
  enum class Cut { none, body, headers } cut = Cut::none;
  int redirectsFollowed = 0;
  char errorBuffer[CURL_ERROR_SIZE] = {};
};

// Called with the decoded body as it arrives. Returning less than was given
// makes curl end the transfer at once, so nothing past the limit is kept or
// even inflated.
std::size_t onBody(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  if (n > t->request.maxAnswerBytes - t->body.size()) {
    t->cut = Transfer::Cut::body;
    return 0;
  }
  t->body.append(data, n);
  return n;
}

std::size_t onHeader(char* data, std::size_t size, std::size_t count, void* user) {
  auto* t = static_cast<Transfer*>(user);
  const std::size_t n = size * count;
  t->headerBytes += n;
  if (t->headerBytes > kMaxAnswerHeaderBytes) {
    t->cut = Transfer::Cut::headers;
    return 0;
  }
  const std::string line(data, n);
  // A new status line starts a new response (after a redirect or an interim
  // 100): only the final response's headers are reported.
  if (line.rfind("HTTP/", 0) == 0) {
    t->headers.clear();
  } else if (auto colon = line.find(':'); colon != std::string::npos) {
    t->headers.emplace_back(trim(line.substr(0, colon)), trim(line.substr(colon + 1)));
  }
  return size * count;
}

// Configures a fresh handle; false when curl refused an option.
bool configure(Transfer& t) {
  t.easy = curl_easy_init();
  if (!t.easy) return false;
  CURL* e = t.easy;
  const HttpRequest& r = t.request;
  const char* protocols = r.allowPlainHttp ? "http,https" : "https";
  const long timeoutMs = r.timeout.count() > 0 ? static_cast<long>(r.timeout.count()) : kDefaultTimeoutMs;
  bool ok =
      curl_easy_setopt(e, CURLOPT_URL, r.url.c_str()) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_PROTOCOLS_STR, protocols) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_REDIR_PROTOCOLS_STR, protocols) == CURLE_OK &&
      // Same-origin redirects are followed by hand (see finish()), so
      // that the origin can be checked before anything goes out again.
      curl_easy_setopt(e, CURLOPT_FOLLOWLOCATION, r.redirects == RedirectPolicy::anyOrigin ? 1L : 0L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_MAXREDIRS, static_cast<long>(HttpRequest::kMaxRedirects)) == CURLE_OK &&
      // An answer that announces its length past the limit is refused
      // before its body arrives.
      curl_easy_setopt(e, CURLOPT_MAXFILESIZE_LARGE, static_cast<curl_off_t>(r.maxAnswerBytes)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYPEER, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_SSL_VERIFYHOST, 2L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NETRC, static_cast<long>(CURL_NETRC_IGNORED)) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_NOSIGNAL, 1L) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_TIMEOUT_MS, timeoutMs) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_ACCEPT_ENCODING, "") == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_ERRORBUFFER, t.errorBuffer) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEFUNCTION, onBody) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_WRITEDATA, &t) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERFUNCTION, onHeader) == CURLE_OK &&
      curl_easy_setopt(e, CURLOPT_HEADERDATA, &t) == CURLE_OK;
  if (!ok) return false;

  if (r.method == "GET") {
    ok = curl_easy_setopt(e, CURLOPT_HTTPGET, 1L) == CURLE_OK;
  } else if (r.method == "HEAD") {
    ok = curl_easy_setopt(e, CURLOPT_NOBODY, 1L) == CURLE_OK;
  } else {
    if (r.method == "POST") {
      ok = curl_easy_setopt(e, CURLOPT_POST, 1L) == CURLE_OK;
    } else {
      ok = curl_easy_setopt(e, CURLOPT_CUSTOMREQUEST, r.method.c_str()) == CURLE_OK;
    }
    if (ok && (r.method == "POST" || !r.body.empty())) {
      ok = curl_easy_setopt(e, CURLOPT_POSTFIELDSIZE_LARGE, static_cast<curl_off_t>(r.body.size())) == CURLE_OK &&
           curl_easy_setopt(e, CURLOPT_COPYPOSTFIELDS, r.body.data()) == CURLE_OK;
    }
  }
  if (!ok) return false;

  for (const auto& [name, value] : r.headers) {
    const std::string line = value.empty() ? name + ";" : name + ": " + value;
    t.headerList = curl_slist_append(t.headerList, line.c_str());
  }
  // The caller's headers are the only ones sent: curl would otherwise add a
  // form content type to every body and stall large ones on 100-continue.
  if (!hasHeader(r.headers, "Content-Type")) t.headerList = curl_slist_append(t.headerList, "Content-Type:");
  if (!hasHeader(r.headers, "Expect")) t.headerList = curl_slist_append(t.headerList, "Expect:");
  return curl_easy_setopt(e, CURLOPT_HTTPHEADER, t.headerList) == CURLE_OK;
}

HttpResponse responseOf(Transfer& t, CURLcode result) {
  HttpResponse response;
  if (t.cut == Transfer::Cut::body || result == CURLE_FILESIZE_EXCEEDED) {
    response.error = "the answer is longer than " + std::to_string(t.request.maxAnswerBytes) +
                     " bytes, the most this request takes; refused";
  } else if (t.cut == Transfer::Cut::headers) {
    response.error =
        "the answer's headers are longer than " + std::to_string(kMaxAnswerHeaderBytes) + " bytes; refused";
  } else if (result == CURLE_OK) {
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    response.status = static_cast<int>(code);
    response.headers = std::move(t.headers);
    response.body = std::move(t.body);
    // A redirect that was not followed says why (see followedWithinOrigin).
    if (t.errorBuffer[0]) response.error = std::string(t.errorBuffer);
  } else {
    response.error = t.errorBuffer[0] ? std::string(t.errorBuffer) : std::string(curl_easy_strerror(result));
  }
  return response;
}

void complete(std::function<void(HttpResponse)>& completion, HttpResponse response) {
  // A throwing completion must not take the network thread (and every other
  // request) down with it.
  try {
    completion(std::move(response));
  } catch (const std::exception& e) {
    reportPlatformError(std::string("HTTP completion threw: ") + e.what());
  } catch (...) {
    reportPlatformError("HTTP completion threw");
  }
}

}  // namespace

struct CurlHttpTransport::Impl {
  Impl() : multi(curl_multi_init()) {}
  ~Impl() {
    {
      std::lock_guard<std::mutex> lock(mutex);
      stopping = true;
    }
    if (multi) curl_multi_wakeup(multi);
    if (thread.joinable()) thread.join();
    for (auto& [easy, t] : active) curl_multi_remove_handle(multi, easy);
    active.clear();
    if (multi) curl_multi_cleanup(multi);
  }

  void submit(std::unique_ptr<Transfer> transfer) {
    {
      std::lock_guard<std::mutex> lock(mutex);
      incoming.push_back(std::move(transfer));
      if (!thread.joinable()) thread = std::thread([this] { run(); });
    }
    curl_multi_wakeup(multi);
  }

  void run() {
    for (;;) {
      std::deque<std::unique_ptr<Transfer>> added;
      {
        std::lock_guard<std::mutex> lock(mutex);
        if (stopping) return;
        added.swap(incoming);
      }
      for (auto& t : added) start(std::move(t));
      int running = 0;
      curl_multi_perform(multi, &running);
      int left = 0;
      while (CURLMsg* msg = curl_multi_info_read(multi, &left)) {
        if (msg->msg == CURLMSG_DONE) finish(msg->easy_handle, msg->data.result);
      }
      // Woken early by curl_multi_wakeup when a request is submitted.
      curl_multi_poll(multi, nullptr, 0, running > 0 ? 1000 : 60000, nullptr);
    }
  }

  void start(std::unique_ptr<Transfer> t) {
    if (!configure(*t) || curl_multi_add_handle(multi, t->easy) != CURLM_OK) {
      HttpResponse failed;
      failed.error = "could not set up the HTTP request";
      complete(t->completion, std::move(failed));
      return;
    }
    CURL* easy = t->easy;
    active.emplace(easy, std::move(t));
  }

  void finish(CURL* easy, CURLcode result) {
    curl_multi_remove_handle(multi, easy);
    auto it = active.find(easy);
    if (it == active.end()) return;
    std::unique_ptr<Transfer> t = std::move(it->second);
    active.erase(it);
    if (result == CURLE_OK && t->cut == Transfer::Cut::none && followedWithinOrigin(*t)) return;
    HttpResponse response = responseOf(*t, result);
    auto completion = std::move(t->completion);
    t.reset();  // the handle goes before the completion runs: nothing is kept
    complete(completion, std::move(response));
  }

  // A redirect under RedirectPolicy::sameOrigin: follows it as a new
  // transfer when it stays within the origin (true); otherwise leaves the 3xx
  // answer to be reported, with the reason in its error (false).
  bool followedWithinOrigin(Transfer& t) {
    if (t.request.redirects != RedirectPolicy::sameOrigin) return false;
    long code = 0;
    curl_easy_getinfo(t.easy, CURLINFO_RESPONSE_CODE, &code);
    char* location = nullptr;
    if (!isRedirectStatus(code) || curl_easy_getinfo(t.easy, CURLINFO_REDIRECT_URL, &location) != CURLE_OK || !location)
      return false;
    const std::string target(location);
    const auto from = originOf(t.request.url);
    const auto to = originOf(target);
    if (!from || !to || *from != *to) {
      std::snprintf(t.errorBuffer, sizeof t.errorBuffer, "refused a redirect to another origin (%s)",
                    to ? to->c_str() : "an unreadable URL");
      return false;
    }
    if (t.redirectsFollowed >= HttpRequest::kMaxRedirects) {
      std::snprintf(t.errorBuffer, sizeof t.errorBuffer, "more than %d redirects; refused", HttpRequest::kMaxRedirects);
      return false;
    }
    HttpRequest next = t.request;
    next.url = target;
    // As browsers and curl do: 303 always, and 301 and 302 after a POST,
    // continue as a GET without the body; 307 and 308 repeat the request.
    if (next.method != "HEAD" && (code == 303 || ((code == 301 || code == 302) && next.method == "POST"))) {
      next.method = "GET";
      next.body.clear();
    }
    auto again = std::make_unique<Transfer>(std::move(next), std::move(t.completion));
    again->redirectsFollowed = t.redirectsFollowed + 1;
    again->headerBytes = t.headerBytes;
    start(std::move(again));
    return true;
  }

  CURLM* const multi;
  std::mutex mutex;
  std::deque<std::unique_ptr<Transfer>> incoming;
  bool stopping = false;
  std::thread thread;
  std::unordered_map<CURL*, std::unique_ptr<Transfer>> active;  // network thread only
};

CurlHttpTransport::CurlHttpTransport() {
  initCurlOnce();
  impl_ = std::make_unique<Impl>();
}

CurlHttpTransport::~CurlHttpTransport() = default;

void CurlHttpTransport::send(HttpRequest request, std::function<void(HttpResponse)> completion) {
  impl_->submit(std::make_unique<Transfer>(std::move(request), std::move(completion)));
}

}  // namespace murro
