#include "sdk/ProcessShutdown.h"

#include <algorithm>
#include <atomic>
#include <mutex>

#include "diagnostics/SdkActivity.h"
#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "sdk/PellikSdk.h"
#include "sdk/RunnerContext.h"
#include "upload/SdkEventUploader.h"

namespace murro {
namespace {

struct ShutdownState {
  std::mutex mutex;  // held for a whole shutdown: a second caller waits for the first
  std::atomic<bool> begun{false};
  bool done = false;  // under mutex
  bool finished = true;
};

ShutdownState& shutdownState() {
  static auto* s = new ShutdownState();
  return *s;
}

}  // namespace

bool ProcessShutdown::begun() { return shutdownState().begun.load(); }

bool ProcessShutdown::run(std::chrono::milliseconds timeout) {
  auto& s = shutdownState();
  std::lock_guard lock(s.mutex);
  if (s.done) return s.finished;
  s.begun.store(true);
  const auto deadline = std::chrono::steady_clock::now() + std::max(timeout, std::chrono::milliseconds(0));
  bool finished = true;
  if (PellikSdk::wasSetUp()) {
    MURRO_TRACE("shutdown(_:)", "");
    PellikSdk::haltForExit();
    auto& context = RunnerContext::shared();
    auto recorder = context.recorder();
    // The events recorded so far, and the rollovers they made, first: an
    // upload that starts meanwhile then finds their compressed files.
    finished = recorder->finishWrites(deadline) && finished;
    finished = context.eventUploader->waitUntilIdle(deadline) && finished;
    if (!finished) MURRO_TRACE("shutdown(_:)", "Work was still running at the deadline; the next launch finishes it");
    // The attempt's own filesUploaded event and trace lines.
    finished = recorder->finishWrites(deadline) && finished;
  }
  if (hasPlatform()) platform().defaults->synchronize();
  // Nothing the host hears of may start once the call has returned.
  setSdkActivityObserver(nullptr);
  s.finished = finished;
  s.done = true;
  return finished;
}

}  // namespace murro
