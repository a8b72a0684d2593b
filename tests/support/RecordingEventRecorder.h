/*
 * Each write is stored under a mutex. events() returns a copy and ofType filters that copy, so a
 * test can inspect the events while other threads keep writing.
 */
#pragma once
// Keeps every event handed to the recorder, for assertions.
#include <mutex>
#include <vector>

#include "events/ISdkEventRecorder.h"

namespace murro::testing {

class RecordingEventRecorder final : public ISdkEventRecorder {
 public:
  struct Event {
    EventType type;
    EventDetails details;
  };
  void write(EventType type, EventDetails details) override {
    std::lock_guard<std::mutex> lock(mutex_);
    events_.push_back({type, std::move(details)});
  }
  std::vector<Event> events() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return events_;
  }
  std::vector<Event> ofType(EventType type) const {
    std::vector<Event> out;
    // Works on a snapshot, so events written during the loop are not included.
    for (auto& e : events())
      if (e.type == type) out.push_back(e);
    return out;
  }

 private:
  mutable std::mutex mutex_;
  std::vector<Event> events_;
};

}  // namespace murro::testing
