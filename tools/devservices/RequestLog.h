#pragma once
// The request log: every request line the stand-in saw, in order, for
// GET /__requests and (with --log) a file a test reads as it goes.
#include <httplib.h>

#include <fstream>
#include <mutex>
#include <string>

namespace devservices {

// Request lines in order; the file copy (if any) is flushed line by line.
class RequestLog {
 public:
  explicit RequestLog(const std::string& path) {
    if (!path.empty()) file_.open(path, std::ios::app);
  }
  bool fileOk() const { return !file_.is_open() || file_.good(); }

  void record(const httplib::Request& req);
  std::string lines() const;

 private:
  mutable std::mutex mutex_;
  std::string lines_;
  std::ofstream file_;
};

}  // namespace devservices
