#include "platform/HostLog.h"

#include <memory>
#include <mutex>

namespace murro {
namespace {

enum class Mode { byDefault, sink, off };

struct Slot {
  std::mutex mutex;
  Mode mode = Mode::byDefault;
  std::shared_ptr<const LogSink> sink;
};

// Never destroyed: SDK threads may still log while the process exits.
Slot& slot() {
  static Slot* s = new Slot;
  return *s;
}

}  // namespace

void setHostLogSink(LogSink sink) {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.mode = sink ? Mode::sink : Mode::byDefault;
  s.sink = sink ? std::make_shared<const LogSink>(std::move(sink)) : nullptr;
}

void silenceHostLog() {
  auto& s = slot();
  std::lock_guard lock(s.mutex);
  s.mode = Mode::off;
  s.sink = nullptr;
}

bool routeHostLog(LogLevel level, const std::string& line) {
  std::shared_ptr<const LogSink> sink;
  {
    auto& s = slot();
    std::lock_guard lock(s.mutex);
    if (s.mode == Mode::byDefault) return false;
    if (s.mode == Mode::off) return true;
    sink = s.sink;
  }
  // Called outside the lock: a sink that is slow, or replaces itself, holds
  // up no other thread's line. What it throws would unwind through an SDK
  // thread that cannot handle it; the line is lost instead.
  try {
    (*sink)(level, line);
  } catch (...) {
  }
  return true;
}

}  // namespace murro
