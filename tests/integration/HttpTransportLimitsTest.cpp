// The real transport against hostile answers on loopback: answers of any
// length (plain, announced, compressed), header floods, and redirects that
// would carry a key to another origin.
#include <gtest/gtest.h>
#include <httplib.h>
#include <sys/resource.h>
#include <zlib.h>

#include <atomic>
#include <future>
#include <mutex>
#include <thread>

#include "events/Zipper.h"
#include "platform/posix/CurlHttpTransport.h"

using namespace murro;

namespace {

// The answer limit every test here passes, 1 MiB or 1048576 bytes. The refusal messages below
// quote that number, so changing it means changing the expected strings too.
constexpr std::size_t kLimit = 1u << 20;

// A loopback server on a free port, served from a thread of its own.
class LoopbackServer {
 public:
  // Binds before the listening thread starts, so the port is known when the constructor returns.
  // It then waits until the server runs, so the first request cannot reach a port nobody listens
  // on yet.
  LoopbackServer() {
    // Lets the system pick a free port on loopback only. url() and port() report this port, and
    // the redirect test tells its two servers apart by it.
    port_ = server.bind_to_any_port("127.0.0.1");
    thread_ = std::thread([this] { server.listen_after_bind(); });
    while (!server.is_running()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  // stop() must come before join(), because listen_after_bind() blocks the thread until the server
  // is stopped.
  ~LoopbackServer() {
    server.stop();
    thread_.join();
  }
  std::string url(const std::string& path) const { return "http://127.0.0.1:" + std::to_string(port_) + path; }
  int port() const { return port_; }

  // Public, so each test can register its handlers after construction.
  httplib::Server server;

 private:
  int port_ = 0;
  std::thread thread_;
};

// Uses a fresh transport for each call and turns its completion callback into a blocking wait.
// Plain http is allowed because the loopback servers speak no TLS. If nothing arrives within 120
// seconds, the test fails and gets a default response instead of hanging.
HttpResponse exchange(HttpRequest request) {
  CurlHttpTransport transport;
  std::promise<HttpResponse> answer;
  request.allowPlainHttp = true;
  // The promise may be set only once, so the transport is expected to call back exactly once per
  // request.
  transport.send(std::move(request), [&answer](HttpResponse r) { answer.set_value(std::move(r)); });
  auto future = answer.get_future();
  if (future.wait_for(std::chrono::seconds(120)) != std::future_status::ready) {
    ADD_FAILURE() << "no completion";
    return {};
  }
  return future.get();
}

// Only the url and the answer limit are set; every other field keeps its HttpRequest default.
HttpRequest limitedGet(const std::string& url, std::size_t limit = kLimit) {
  HttpRequest r;
  r.url = url;
  r.maxAnswerBytes = limit;
  return r;
}

// The gzip of `size` zero bytes, deflated from one small buffer over and over.
std::string gzipOfZeros(std::size_t size) {
  // Zero-initialised, so zlib falls back to its own allocator. In deflateInit2, windowBits 15 + 16
  // asks for a gzip wrapper rather than raw zlib.
  z_stream z{};
  EXPECT_EQ(deflateInit2(&z, 9, Z_DEFLATED, 15 + 16, 9, Z_DEFAULT_STRATEGY), Z_OK);
  std::string zeros(1u << 20, '\0');
  std::string out;
  char buffer[1 << 16];
  // Feeds the same 1 MiB buffer of zeros again and again. For 256 MiB that is 256 pieces, and only
  // the 256th, where left reaches 0, is deflated with Z_FINISH. A size of 0 finishes at once and
  // gives an empty gzip stream.
  for (std::size_t left = size;;) {
    const std::size_t piece = std::min(left, zeros.size());
    left -= piece;
    z.next_in = reinterpret_cast<Bytef*>(zeros.data());
    z.avail_in = static_cast<uInt>(piece);
    const int flush = left == 0 ? Z_FINISH : Z_NO_FLUSH;
    int rc = Z_OK;
    // Drains the 64 KiB output buffer for as long as deflate fills it. On the last piece it keeps
    // going until Z_STREAM_END, so the gzip trailer is written.
    do {
      z.next_out = reinterpret_cast<Bytef*>(buffer);
      z.avail_out = sizeof buffer;
      rc = deflate(&z, flush);
      out.append(buffer, sizeof buffer - z.avail_out);
    } while (z.avail_out == 0 || (flush == Z_FINISH && rc != Z_STREAM_END));
    if (left == 0) break;
  }
  deflateEnd(&z);
  return out;
}

// ru_maxrss is a peak in KiB on Linux and never goes down. A difference of two readings therefore
// shows only a new high, not memory that was freed again.
long peakResidentKiB() {
  rusage usage{};
  getrusage(RUSAGE_SELF, &usage);
  return usage.ru_maxrss;
}

}  // namespace

TEST(HttpTransportLimitsTest, AnAnswerPastItsLimitEndsTheRequestAndIsNotKept) {
  constexpr std::size_t kChunk = 64 * 1024;
  constexpr std::size_t kServed = 256u << 20;  // what the server would send if let
  LoopbackServer s;
  std::atomic<std::size_t> sent{0};
  const std::string chunk(kChunk, 'x');
  // Sends no Content-Length, so the client learns the size only by counting. The sent counter
  // shows how far the server got before the client hung up.
  s.server.Get("/chunked", [&](const httplib::Request&, httplib::Response& res) {
    res.set_chunked_content_provider("application/json", [&](std::size_t, httplib::DataSink& sink) {
      if (sent >= kServed) {
        sink.done();
        return true;
      }
      sent += kChunk;
      return sink.write(chunk.data(), chunk.size());
    });
  });
  // Announces 256 MiB up front in Content-Length, which a client could refuse before reading
  // anything.
  s.server.Get("/announced", [&](const httplib::Request&, httplib::Response& res) {
    res.set_content_provider(kServed, "application/json",
                             [&](std::size_t offset, std::size_t, httplib::DataSink& sink) {
                               sent += kChunk;
                               // kServed is a multiple of kChunk, so every write is a full 64 KiB
                               // chunk.
                               return sink.write(chunk.data(), std::min(kChunk, kServed - offset));
                             });
  });
  const std::string exact(kLimit, 'y');
  s.server.Get("/exact",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(exact, "text/plain"); });
  s.server.Get("/one-more",
               [&](const httplib::Request&, httplib::Response& res) { res.set_content(exact + "z", "text/plain"); });

  // One answer first, so that the one-time costs of the first request
  // (TLS library, threads, their arenas) are not counted against the limit.
  ASSERT_EQ(exchange(limitedGet(s.url("/exact"))).status, 200);
  // Read after the warm-up request, so only growth caused by the oversized answers is measured.
  const long peakBefore = peakResidentKiB();
  for (const char* path : {"/chunked", "/announced", "/one-more"}) {
    SCOPED_TRACE(path);
    // Reset for each path, so each check of sent covers one transfer only.
    sent = 0;
    const HttpResponse r = exchange(limitedGet(s.url(path)));
    EXPECT_FALSE(r.status);
    EXPECT_FALSE(r.body);
    ASSERT_TRUE(r.error);
    EXPECT_EQ(*r.error, "the answer is longer than 1048576 bytes, the most this request takes; refused");
    // The transfer ended near the limit, not at the end of the answer.
    EXPECT_LT(sent.load(), kServed / 4);
  }
  // Kept whole, any one of these answers would add 256 MiB; half of that is
  // room enough for buffers and allocator slack on a busy machine.
  EXPECT_LT(peakResidentKiB() - peakBefore, static_cast<long>(kServed / 2 / 1024)) << "KiB of peak resident memory";

  // An answer of exactly kLimit bytes is kept, while /one-more with kLimit + 1 bytes was refused.
  // The limit is therefore inclusive.
  const HttpResponse atLimit = exchange(limitedGet(s.url("/exact")));
  EXPECT_EQ(atLimit.status, 200);
  ASSERT_TRUE(atLimit.body);
  EXPECT_EQ(atLimit.body->size(), kLimit);
}

TEST(HttpTransportLimitsTest, ACompressedAnswerIsCountedAsItInflates) {
  // 256 MiB of zeros in about 256 KB of gzip: a bomb for a client that
  // inflates first and counts afterwards. Made a piece at a time, so that the
  // test itself never holds the inflated size.
  constexpr std::size_t kInflated = 256u << 20;
  // Built before the server starts, while no limit is being measured.
  const std::string bomb = gzipOfZeros(kInflated);
  // The compressed bytes fit under the limit, so only counting the inflated bytes can refuse this
  // answer.
  ASSERT_LT(bomb.size(), kLimit);
  const murro::Bytes smallBytes = *Zipper::gzip(murro::Bytes(1000, 'a'), 0);
  const std::string small(smallBytes.begin(), smallBytes.end());
  LoopbackServer s;
  // bomb and small are declared before s, so they outlive the server whose handlers point at them.
  for (const auto& served : {std::pair{"/bomb", &bomb}, std::pair{"/small", &small}}) {
    const std::string* body = served.second;
    s.server.Get(served.first, [body](const httplib::Request&, httplib::Response& res) {
      res.set_header("Content-Encoding", "gzip");
      res.set_content(*body, "application/json");
    });
  }
  // Warm-up, also proving that a gzip answer within the limit is accepted.
  ASSERT_EQ(exchange(limitedGet(s.url("/small"))).status, 200);
  const long peakBefore = peakResidentKiB();
  const HttpResponse r = exchange(limitedGet(s.url("/bomb")));
  EXPECT_FALSE(r.status);
  EXPECT_FALSE(r.body);
  ASSERT_TRUE(r.error);
  EXPECT_NE(r.error->find("longer than 1048576 bytes"), std::string::npos) << *r.error;
  // Inflated whole, the answer would add 256 MiB.
  EXPECT_LT(peakResidentKiB() - peakBefore, static_cast<long>(kInflated / 2 / 1024)) << "KiB of peak resident memory";

  const HttpResponse ok = exchange(limitedGet(s.url("/small")));
  EXPECT_EQ(ok.status, 200);
  // The body is compared with the 1000 original bytes, so the transport hands back the inflated
  // content, not the gzip.
  EXPECT_EQ(ok.body, std::string(1000, 'a'));
}

TEST(HttpTransportLimitsTest, AFloodOfHeaderLinesEndsTheRequest) {
  LoopbackServer s;
  s.server.Get("/headers", [](const httplib::Request&, httplib::Response& res) {
    // Each line carries about 1014 bytes (name, 1000 filler characters, separator). 400 of them
    // make about 405,600 bytes, past the 262144-byte header limit in the message below.
    for (int i = 0; i < 400; ++i) res.set_header("X-Filler-" + std::to_string(i), std::string(1000, 'h'));
    res.set_content("{}", "application/json");
  });
  const HttpResponse r = exchange(limitedGet(s.url("/headers")));
  EXPECT_FALSE(r.status);
  ASSERT_TRUE(r.error);
  EXPECT_EQ(*r.error, "the answer's headers are longer than 262144 bytes; refused");
}

TEST(HttpTransportLimitsTest, RedirectsStayWithinTheOriginUnlessTheRequestAllowsMore) {
  LoopbackServer a;
  LoopbackServer b;
  std::mutex seenMutex;
  std::vector<std::string> seenByB;
  std::vector<std::string> seenByA;
  // Handlers run on the servers' own threads while the test thread reads the lists, so every
  // access goes through seenMutex.
  auto note = [&seenMutex](std::vector<std::string>& where, const httplib::Request& req) {
    std::lock_guard<std::mutex> lock(seenMutex);
    where.push_back(req.method + " " + req.path + " key=" + req.get_header_value("X-API-Key") + " body=" + req.body);
  };
  for (int code : {301, 302, 303, 307, 308}) {
    const std::string to = std::to_string(code);
    // Redirects to server b, which listens on another port and is therefore another origin.
    a.server.Post("/away/" + to, [&, to, code](const httplib::Request& req, httplib::Response& res) {
      note(seenByA, req);
      res.set_redirect(b.url("/stolen/" + to), code);
    });
    // A relative Location, so the redirect stays on server a.
    a.server.Post("/home/" + to, [&, to, code](const httplib::Request& req, httplib::Response& res) {
      note(seenByA, req);
      res.set_redirect("/landed/" + to, code);
    });
  }
  auto landed = [&](const httplib::Request& req, httplib::Response& res) {
    note(seenByA, req);
    res.status = 201;
    res.set_content("{\"id\":\"1\"}", "application/json");
  };
  a.server.Post(R"(/landed/\d+)", landed);
  a.server.Get(R"(/landed/\d+)", landed);
  // Redirects to itself forever; only a limit on the number of redirects ends it.
  a.server.Get("/loop", [&](const httplib::Request&, httplib::Response& res) { res.set_redirect("/loop", 302); });
  auto stolen = [&](const httplib::Request& req, httplib::Response& res) {
    note(seenByB, req);
    res.status = 201;
  };
  b.server.Post(R"(/stolen/\d+)", stolen);
  b.server.Get(R"(/stolen/\d+)", stolen);

  // A POST carrying a secret key and a body, used to see what survives each kind of redirect.
  auto post = [](const std::string& url) {
    HttpRequest r = limitedGet(url);
    r.method = "POST";
    r.headers = {{"Content-Type", "application/json"}, {"X-API-Key", "secret-key"}};
    r.body = "{\"notice\":1}";
    return r;
  };

  struct Case {
    int code;
    std::string landedAs;  // how the request arrives after a same-origin redirect
  };
  // After 301, 302 and 303 the request arrives as a GET without a body; after 307 and 308 it stays
  // a POST with its body.
  for (const Case& c : {Case{301, "GET"}, Case{302, "GET"}, Case{303, "GET"}, Case{307, "POST"}, Case{308, "POST"}}) {
    const std::string code = std::to_string(c.code);
    SCOPED_TRACE(code);
    const HttpResponse refused = exchange(post(a.url("/away/" + code)));
    // A refused redirect still reports the redirect's own status, together with the error.
    EXPECT_EQ(refused.status, c.code);
    ASSERT_TRUE(refused.error);
    EXPECT_EQ(*refused.error,
              "refused a redirect to another origin (http://127.0.0.1:" + std::to_string(b.port()) + ")");

    const HttpResponse followed = exchange(post(a.url("/home/" + code)));
    EXPECT_EQ(followed.status, 201);
    EXPECT_FALSE(followed.error);
    std::lock_guard<std::mutex> lock(seenMutex);
    ASSERT_FALSE(seenByA.empty());
    EXPECT_EQ(seenByA.back(), c.landedAs + " /landed/" + code +
                                  " key=secret-key body=" + (c.landedAs == "POST" ? "{\"notice\":1}" : ""));
  }
  {
    std::lock_guard<std::mutex> lock(seenMutex);
    // Not one request, from any code, reached b, so the key never left origin a.
    EXPECT_TRUE(seenByB.empty()) << seenByB.front();
  }

  const HttpResponse loop = exchange(limitedGet(a.url("/loop")));
  EXPECT_EQ(loop.status, 302);
  ASSERT_TRUE(loop.error);
  // The limit of 5 allows a sixth hop nowhere, and the last status seen, 302, is kept.
  EXPECT_EQ(*loop.error, "more than 5 redirects; refused");

  // A request without a secret (the configuration pull) may be sent on.
  HttpRequest open = post(a.url("/away/307"));
  // Replaces all headers, which drops X-API-Key.
  open.headers = {{"Content-Type", "application/json"}};
  open.redirects = RedirectPolicy::anyOrigin;
  const HttpResponse onward = exchange(std::move(open));
  EXPECT_EQ(onward.status, 201);
  std::lock_guard<std::mutex> lock(seenMutex);
  ASSERT_EQ(seenByB.size(), 1u);
  // An empty key= shows that b got no key, while 307 carried the method and body onward.
  EXPECT_EQ(seenByB[0], "POST /stolen/307 key= body={\"notice\":1}");
}
