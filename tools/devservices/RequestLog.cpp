/*
 * Keeps each request's method, path and raw query as one JSON line, appended under the mutex to an
 * in-memory text and, when a file is open, written and flushed there too.
 */
#include "RequestLog.h"

#include "ServiceSupport.h"

namespace devservices {

void RequestLog::record(const httplib::Request& req) {
  json line{{"method", req.method}, {"path", req.path}, {"query", queryOf(req)}};
  const std::string text = line.dump(-1, ' ', false, json::error_handler_t::replace) + "\n";
  std::lock_guard<std::mutex> lock(mutex_);
  lines_ += text;
  if (file_.is_open()) file_ << text << std::flush;
}

std::string RequestLog::lines() const {
  std::lock_guard<std::mutex> lock(mutex_);
  return lines_;
}

}  // namespace devservices
