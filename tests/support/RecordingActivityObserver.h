/*
 * Each uploader name maps through running_ to the index of its open entry in attempts_. Payload
 * and set-aside reports land on that entry until uploadAttemptFinished removes the mapping. Every
 * callback takes the one mutex, so reports may arrive from any thread. A broken rule becomes a
 * line in problems_ instead of an exception, and the call goes on where it can, so a test reads
 * every inconsistency at the end.
 */
#pragma once
// Keeps the upload facts the SDK reports to its activity observer, and checks
// as they arrive what must hold between them: an uploader's attempts never
// overlap, every payload belongs to the attempt running, a payload's result
// agrees with its status and key, and every started attempt finishes once,
// successful exactly when the store took every file not set aside.
#include <map>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "diagnostics/SdkActivity.h"
#include "events/EventFileType.h"

namespace murro::testing {

class RecordingActivityObserver final : public ISdkActivityObserver {
 public:
  struct Attempt {
    std::string uploader;
    std::size_t files = 0;
    std::vector<PayloadOutcome> payloads;
    std::vector<std::string> setAside;  // files found damaged, with what was wrong: "path: why"
    std::optional<bool> success;        // none while it runs
  };

  void uploadAttemptStarted(const std::string& uploader, std::size_t files) override {
    std::lock_guard lock(mutex_);
    if (running_.contains(uploader)) problems_.push_back(uploader + ": an attempt started while another ran");
    if (files == 0) problems_.push_back(uploader + ": an attempt started with no files");
    // An overlapping start is noted but still replaces the mapping. Later reports go to the newer
    // attempt, and the older one keeps no success value yet is no longer listed as running.
    running_[uploader] = attempts_.size();
    attempts_.push_back(Attempt{uploader, files, {}, {}, std::nullopt});
  }

  void uploadPayloadFinished(const PayloadOutcome& outcome) override {
    std::lock_guard lock(mutex_);
    auto it = running_.find(outcome.uploader);
    // A report with no running attempt is only noted as a problem, so it appears in no Attempt.
    if (it == running_.end()) {
      problems_.push_back(outcome.uploader + ": a payload outside any attempt");
      return;
    }
    // The outcome is stored even when it fails a check.
    checkPayload(outcome);
    attempts_[it->second].payloads.push_back(outcome);
  }

  void compressedFileSetAside(const std::string& uploader, const std::string& path, const std::string& why) override {
    std::lock_guard lock(mutex_);
    auto it = running_.find(uploader);
    if (it == running_.end()) {
      problems_.push_back(uploader + ": a file set aside outside any attempt");
      return;
    }
    if (why.empty()) problems_.push_back(uploader + ": " + path + " set aside for no reason");
    attempts_[it->second].setAside.push_back(path + ": " + why);
  }

  void uploadAttemptFinished(const std::string& uploader, bool success, std::size_t files) override {
    std::lock_guard lock(mutex_);
    auto it = running_.find(uploader);
    if (it == running_.end()) {
      problems_.push_back(uploader + ": an attempt finished that had not started (or finished twice)");
      return;
    }
    Attempt& attempt = attempts_[it->second];
    // Erasing before the checks makes a second finish for the same uploader take the not-started
    // branch above.
    running_.erase(it);
    attempt.success = success;
    if (files != attempt.files) problems_.push_back(uploader + ": finished with another file count than it started");
    // Worked example: an attempt started with 5 files, two accepted payloads carrying 2 files each
    // and one file set aside gives 4 + 1 = 5, so only success true is consistent. A single refused
    // payload makes any true report a problem.
    std::size_t taken = 0;
    bool allTaken = true;
    for (const auto& p : attempt.payloads) {
      allTaken = allTaken && p.result == PayloadResult::accepted;
      taken += p.files.size();
    }
    if (success != (allTaken && taken + attempt.setAside.size() == attempt.files))
      problems_.push_back(uploader + ": success " + (success ? "true" : "false") + " does not match its payloads");
  }

  std::vector<Attempt> attempts() const {
    std::lock_guard lock(mutex_);
    return attempts_;
  }
  // Inconsistencies seen so far, and attempts still running.
  std::vector<std::string> problems() const {
    std::lock_guard lock(mutex_);
    auto out = problems_;
    // These lines go only into the returned copy, so a later finish clears them.
    for (const auto& [uploader, index] : running_) out.push_back(uploader + ": an attempt never finished");
    return out;
  }

 private:
  void checkPayload(const PayloadOutcome& o) {
    // Each result is tied to the other fields: a key must be present exactly for accepted, refused
    // and failed, a nonzero status exactly for accepted and refused, and bytes must be nonzero
    // whenever a key is required.
    const bool posted =
        o.result == PayloadResult::accepted || o.result == PayloadResult::refused || o.result == PayloadResult::failed;
    const bool answered = o.result == PayloadResult::accepted || o.result == PayloadResult::refused;
    const bool successStatus = o.httpStatus == 200 || o.httpStatus == 201 || o.httpStatus == 204;
    const std::string what = o.uploader + ": payload " + payloadResultName(o.result) + " (HTTP " +
                             std::to_string(o.httpStatus) + ", key '" + o.objectKey + "')";
    if (o.files.empty()) problems_.push_back(what + " carried no files");
    for (const auto& file : o.files)
      if (!EventFileType::ZIPPED.matches(file))
        problems_.push_back(what + " carried " + file + ", not a compressed file");
    if (posted == o.objectKey.empty()) problems_.push_back(what + ": key and result disagree");
    if (answered == (o.httpStatus == 0)) problems_.push_back(what + ": status and result disagree");
    // Example: refused with HTTP 204 is flagged, since answered with a success status demands
    // accepted; accepted with 500 is flagged the same way.
    if ((o.result == PayloadResult::accepted) != (answered && successStatus))
      problems_.push_back(what + ": status and result disagree");
    if (posted && o.bytes == 0) problems_.push_back(what + " posted no bytes");
  }

  mutable std::mutex mutex_;
  std::vector<Attempt> attempts_;
  // Holds at most one entry per uploader.
  std::map<std::string, std::size_t> running_;  // uploader -> its running attempt
  std::vector<std::string> problems_;
};

}  // namespace murro::testing
