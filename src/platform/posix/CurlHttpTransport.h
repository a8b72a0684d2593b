#pragma once
// HTTP over libcurl's multi interface: one network thread drives every
// request in flight, so a hundred requests do not mean a hundred threads.
// Each request gets a fresh easy handle and keeps nothing behind (no cookie
// engine, no .netrc, no stored credentials); TLS peer and host verification
// are always on. Completions run on the network thread.
#include <memory>

#include "platform/Http.h"

namespace murro {

class CurlHttpTransport final : public IHttpTransport {
 public:
  CurlHttpTransport();
  // Stops the network thread. Requests still in flight are abandoned without
  // their completions, as at the end of a process: the platform is not
  // replaced while the SDK runs, so only process end or a test gets here.
  ~CurlHttpTransport() override;
  CurlHttpTransport(const CurlHttpTransport&) = delete;
  CurlHttpTransport& operator=(const CurlHttpTransport&) = delete;

  void send(HttpRequest request, std::function<void(HttpResponse)> completion) override;

  struct Impl;

 private:
  std::unique_ptr<Impl> impl_;
};

}  // namespace murro
