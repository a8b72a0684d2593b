// The C interface's lifecycle and observation calls: the exiting process's
// shutdown, the started flag, what the SDK does and where its lines go.
// Nothing thrown inside reaches the caller.
#include <chrono>
#include <cstdint>
#include <memory>
#include <string>

#include "murropellik/Tavlo.h"
#include "murropellik/murropellik.h"
#include "sdk/ProcessShutdown.h"

namespace {

using murro::Tavlo;

// Runs each body so no exception crosses the C boundary. Every exception becomes
// MURRO_ERR_INTERNAL, with no finer mapping.
template <class F>
murro_status withoutThrowing(F&& f) noexcept {
  try {
    return f();
  } catch (...) {
    return MURRO_ERR_INTERNAL;
  }
}

// The log callback passes static_cast<int>(level) as the C level, so the two enumerations must
// agree value for value. Any mismatch fails the build.
static_assert(static_cast<int>(murro::LogLevel::debug) == MURRO_LOG_DEBUG &&
              static_cast<int>(murro::LogLevel::info) == MURRO_LOG_INFO &&
              static_cast<int>(murro::LogLevel::warning) == MURRO_LOG_WARNING &&
              static_cast<int>(murro::LogLevel::error) == MURRO_LOG_ERROR);

// Milliseconds since the epoch of ActivityDate's clock, truncated toward zero by duration_cast.
std::int64_t millisecondsOf(murro::ActivityDate date) {
  return std::chrono::duration_cast<std::chrono::milliseconds>(date.time_since_epoch()).count();
}

// The C callback behind the public observer: each fact as one murro_activity
// whose texts live for the call.
class CallbackActivityObserver final : public murro::ISdkActivityObserver {
 public:
  CallbackActivityObserver(murro_activity_callback callback, void* userData)
      : callback_(callback), userData_(userData) {}

  void configurationPullStarted() override {
    simple(MURRO_ACTIVITY_CONFIGURATION_PULL_STARTED, "configuration: pull started");
  }
  void configurationApplied() override { simple(MURRO_ACTIVITY_CONFIGURATION_APPLIED, "configuration: applied"); }
  void locationSourceNote(const std::string& line) override {
    simple(MURRO_ACTIVITY_LOCATION_SOURCE, "location: " + line);
  }
  void visitOccurred(const std::string& visitId, bool departed, murro::ActivityDate arrival,
                     murro::ActivityDate departure) override {
    // The text is a local and visitId belongs to the caller, so both pointers hold only while
    // callback_ runs.
    const std::string text = "visit " + visitId + (departed ? ": departed" : ": arrived");
    // Zero-initialised so fields this kind does not use read as 0 or NULL.
    murro_activity a{};
    a.kind = MURRO_ACTIVITY_VISIT;
    a.text = text.c_str();
    a.visit_id = visitId.c_str();
    a.departed = departed ? 1 : 0;
    a.arrival_ms = millisecondsOf(arrival);
    // departure_ms stays 0 for an arrival, whose departure argument is ignored.
    a.departure_ms = departed ? millisecondsOf(departure) : 0;
    callback_(userData_, &a);
  }
  void sensorPullStarted(const std::string& visitId) override {
    const std::string text = "pull: started for visit " + visitId;
    murro_activity a{};
    a.kind = MURRO_ACTIVITY_SENSOR_PULL_STARTED;
    a.text = text.c_str();
    a.visit_id = visitId.c_str();
    callback_(userData_, &a);
  }
  void uploadAttemptStarted(const std::string& uploader, std::size_t files) override {
    const std::string text = "upload: " + uploader + " started with " + std::to_string(files) + " file(s)";
    murro_activity a{};
    a.kind = MURRO_ACTIVITY_UPLOAD_STARTED;
    a.text = text.c_str();
    a.uploader = uploader.c_str();
    a.files = files;
    callback_(userData_, &a);
  }
  void uploadPayloadFinished(const murro::PayloadOutcome& o) override {
    const char* result = murro::payloadResultName(o.result);
    // For 3 files and 2048 bytes the text reads "upload: 3 file(s), 2048 bytes: " followed by the
    // result's name.
    const std::string text =
        "upload: " + std::to_string(o.files.size()) + " file(s), " + std::to_string(o.bytes) + " bytes: " + result;
    murro_activity a{};
    a.kind = MURRO_ACTIVITY_UPLOAD_PAYLOAD;
    a.text = text.c_str();
    a.uploader = o.uploader.c_str();
    // The same name that ends `text`, given separately so a reader can match it without parsing.
    a.result = result;
    a.http_status = o.httpStatus;
    a.object_key = o.objectKey.c_str();
    a.files = o.files.size();
    a.bytes = o.bytes;
    callback_(userData_, &a);
  }
  void uploadAttemptFinished(const std::string& uploader, bool success, std::size_t files) override {
    const std::string text = "upload: " + uploader + (success ? " succeeded" : " failed");
    murro_activity a{};
    a.kind = MURRO_ACTIVITY_UPLOAD_FINISHED;
    a.text = text.c_str();
    a.uploader = uploader.c_str();
    a.files = files;
    // Besides the text, only uploader, files and success are set; success maps to 1 or 0.
    a.success = success ? 1 : 0;
    callback_(userData_, &a);
  }
  void eventDropped(const std::string& type) override {
    simple(MURRO_ACTIVITY_EVENT_DROPPED, "event dropped for want of disk space: " + type);
  }
  // These counts reach the callback only inside `text`. The struct carries MURRO_ACTIVITY_OTHER
  // with no numeric fields set.
  void expiredFilesDeleted(std::size_t files, std::size_t events) override {
    simple(MURRO_ACTIVITY_OTHER, "upload: deleted " + std::to_string(files) + " expired file(s) holding " +
                                     std::to_string(events) + " event(s)");
  }
  void storageBoundFilesDeleted(std::size_t files, std::size_t events) override {
    simple(MURRO_ACTIVITY_OTHER, "storage over its bound: deleted " + std::to_string(files) + " file(s) holding " +
                                     std::to_string(events) + " unsent event(s)");
  }
  void errorNoticeSent(int httpStatus) override {
    simple(MURRO_ACTIVITY_OTHER, "error notice sent (HTTP " + std::to_string(httpStatus) + ")");
  }
  void geofenceFlushed() override { simple(MURRO_ACTIVITY_OTHER, "geofence: files flushed"); }
  // The outcome likewise travels only in the text, as "uploaded" or "failed".
  void dataVerificationFinished(bool uploaded) override {
    simple(MURRO_ACTIVITY_OTHER, std::string("data verification: ") + (uploaded ? "uploaded" : "failed"));
  }

 private:
  // Used for facts with nothing beyond kind and text; every other field of the struct stays zero.
  void simple(murro_activity_kind kind, const std::string& text) {
    murro_activity a{};
    a.kind = kind;
    a.text = text.c_str();
    callback_(userData_, &a);
  }

  const murro_activity_callback callback_;
  void* const userData_;
};

}  // namespace

extern "C" {

// A negative timeout is refused before any conversion. A false result from the facade's shutdown
// becomes MURRO_ERR_TIMED_OUT.
murro_status murro_shutdown(int64_t timeout_ms) {
  return withoutThrowing([&] {
    if (!Tavlo::hasSandbox() || timeout_ms < 0) return MURRO_ERR_REFUSED;
    return Tavlo::shutdown(std::chrono::milliseconds(timeout_ms)) ? MURRO_OK : MURRO_ERR_TIMED_OUT;
  });
}

murro_status murro_sdk_started(int* started) {
  return withoutThrowing([&] {
    if (!Tavlo::hasSandbox()) return MURRO_ERR_REFUSED;
    if (!started) return MURRO_ERR_NULL_ARGUMENT;
    *started = Tavlo::sdkStarted() ? 1 : 0;
    return MURRO_OK;
  });
}

// Needs no sandbox, but is refused once process shutdown has begun. A NULL callback clears the
// observer; each non-NULL call installs a new adapter.
murro_status murro_set_activity_callback(murro_activity_callback callback, void* user_data) {
  return withoutThrowing([&] {
    if (murro::ProcessShutdown::begun()) return MURRO_ERR_REFUSED;
    Tavlo::setActivityObserver(callback ? std::make_shared<CallbackActivityObserver>(callback, user_data) : nullptr);
    return MURRO_OK;
  });
}

murro_status murro_set_log_callback(murro_log_callback callback, void* user_data) {
  return withoutThrowing([&] {
    // A NULL callback clears the sink. Neither branch checks for a sandbox or a shutdown in
    // progress.
    if (!callback) {
      Tavlo::setLogSink(nullptr);
    } else {
      Tavlo::setLogSink([callback, user_data](murro::LogLevel level, const std::string& line) {
        // The level relies on the enumerations matching, as asserted above. The line's text is
        // valid only during the call.
        callback(user_data, static_cast<int>(level), line.c_str());
      });
    }
    return MURRO_OK;
  });
}

murro_status murro_silence_log(void) {
  // Returns MURRO_OK unless silenceLog throws.
  return withoutThrowing([] {
    Tavlo::silenceLog();
    return MURRO_OK;
  });
}

}  // extern "C"
