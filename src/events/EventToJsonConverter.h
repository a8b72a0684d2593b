#pragma once
// Builds the fourteen-key record of an event and writes it as one compact
// JSON line. Shared process-wide; "config_id" follows the configuration in
// force once the coordinator has registered the converter as a listener.
#include <atomic>
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "base/Date.h"
#include "config/ConfigurationChangeListener.h"
#include "events/EventType.h"
#include "events/ISdkEventRecorder.h"
#include "events/PackedDetails.h"

namespace murro {

// The event record before serialisation; field names are the JSON keys.
struct EventRecord {
  double eventTime = 0;  // seconds since 1970
  double captureTime = 0;
  int eventType = 0;
  std::string appId;
  std::string userId;
  std::string thirdPartyUserId;
  double writeTime = 0;  // always eventTime
  EventDetails details;
  std::int64_t secondsFromGmt = 0;
  int sdkVersion = 0;
  std::string appVersion;
  std::string eventId;  // sessionId + "_" + counter
  std::int64_t configId = 0;
  std::string platformVersion;
};

class IEventConverter {
 public:
  virtual ~IEventConverter() = default;
  // One JSON line without a terminator; the empty string when the details
  // hold a value JSON cannot carry.
  virtual std::string convert(const EventDetails& details, EventType eventType, Date captureTime) = 0;
  // The same line, appended to `out`: a caller converting many events reuses
  // one buffer instead of allocating a string per event.
  virtual void convertInto(std::string& out, const EventDetails& details, EventType eventType, Date captureTime) {
    out += convert(details, eventType, captureTime);
  }
  // The same, from details packed as the event queue hands them over.
  virtual void convertInto(std::string& out, PackedDetails details, EventType eventType, Date captureTime) {
    convertInto(out, details.unpack(), eventType, captureTime);
  }
};

class EventToJsonConverter final : public IEventConverter, public ConfigurationChangeListener {
 public:
  static std::shared_ptr<EventToJsonConverter> instance();
  EventToJsonConverter();

  std::string convert(const EventDetails& details, EventType eventType, Date captureTime) override;
  void convertInto(std::string& out, const EventDetails& details, EventType eventType, Date captureTime) override;
  void convertInto(std::string& out, PackedDetails details, EventType eventType, Date captureTime) override;
  // Takes the next event id, so every record built is a distinct event.
  EventRecord createCompleteEvent(const EventDetails& details, EventType eventType, Date captureTime);
  std::string convertToJson(const EventRecord& record);

  void onConfigChange(const Configuration& configuration) override;
  std::int64_t configId() const { return configId_.load(); }

 private:
  // Every field but the details.
  EventRecord stamp(EventType eventType, Date captureTime);
  // The record's fields, each where it already lives; the text between the
  // fields that change from event to event comes rendered, keys included.
  struct RecordFields {
    double eventTime;
    double captureTime;
    int eventType;
    std::string_view identity;  // app id, user ids, up to the write time
    double writeTime;
    PackedDetails details;
    std::int64_t secondsFromGmt;
    std::string_view versions;  // versions, and the event id's text left open
    std::string_view eventIdEnd;
    std::int64_t configId;
    std::string_view platform;  // the platform version, and the record's end
    bool fixedTextOk;           // the rendered text had a JSON form
  };
  // Appends the line to `out`; appends nothing (and traces) when a field has
  // no JSON form.
  void serialise(std::string& out, const RecordFields& record);

  // Records are also built off the event queue (for annotation), and the
  // configuration changes on download threads.
  std::atomic<std::int64_t> configId_{0};
  const int sdkVersion_;
};

// Appends `value` as compact JSON. False, leaving `out` partly written, when
// the value has no JSON form: a date, data, a non-finite number, or text
// that is not valid UTF-8.
bool appendJson(std::string& out, const PlistValue& value);

}  // namespace murro
