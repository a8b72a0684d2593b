#pragma once
// What every uploader promises the SDK's upload component: a persistent
// alarm that drives its attempts, and a forced attempt whose outcome goes back
// to the caller.
#include <chrono>
#include <functional>
#include <string>
#include <vector>

namespace murro {

// The outcome of one upload attempt.
struct UploadEventArgs {
  std::vector<std::string> filesUploaded;  // paths handed to the attempt
  double totalFileSize = 0;                // bytes
  bool success = false;
};

using UploadCallback = std::function<void(const UploadEventArgs&)>;

class IEventUploader {
 public:
  virtual ~IEventUploader() = default;
  virtual void startAlarm() = 0;
  virtual void updateAlarmWith(double newUploadInterval) = 0;
  virtual void uploadAlarmFired() = 0;
  virtual void forceUpload(UploadCallback callback, bool checkWifi) = 0;
  // Waits until no attempt runs or waits to run, or until `deadline`: an
  // exiting process lets the attempt in flight end rather than cutting its
  // request off. True when idle. An uploader without attempts of its own is
  // always idle.
  virtual bool waitUntilIdle(std::chrono::steady_clock::time_point /*deadline*/) { return true; }
};

}  // namespace murro
