#include "events/EventToJsonConverter.h"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>

#include "app/AppClock.h"
#include "app/AppIdentity.h"
#include "app/HostDevice.h"
#include "app/SdkVersion.h"
#include "base/JsonText.h"
#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/Tracer.h"
#include "events/JsonNumber.h"
#include "events/PackedDetails.h"
#include "platform/LocalCalendar.h"
#include "platform/Platform.h"

namespace murro {

// Where a record's text is written: a cursor into a buffer that grows when
// needed and is reused for the next record. Each piece checks for room once
// and is then copied in, where appending to a string paid a call and a
// capacity check for every separator and quote.
class JsonWriter {
 public:
  // Room for `n` more characters at the cursor, which it returns.
  char* room(std::size_t n) {
    if (static_cast<std::size_t>(end_ - cursor_) < n) grow(n);
    return cursor_;
  }
  void moveTo(char* to) { cursor_ = to; }
  void put(char c) { *room(1) = c, ++cursor_; }
  void put(std::string_view text) {
    // An empty view may carry a null pointer, which memcpy must never see.
    if (text.empty()) return;
    std::memcpy(room(text.size()), text.data(), text.size());
    cursor_ += text.size();
  }
  std::string_view text() const { return {begin_, static_cast<std::size_t>(cursor_ - begin_)}; }
  void clear() { cursor_ = begin_; }

 private:
  void grow(std::size_t n) {
    const auto used = static_cast<std::size_t>(cursor_ - begin_);
    const std::size_t capacity = std::max({used + n, 2 * static_cast<std::size_t>(end_ - begin_), std::size_t{1024}});
    std::unique_ptr<char[]> next(new char[capacity]);
    if (used) std::memcpy(next.get(), begin_, used);
    storage_ = std::move(next);
    begin_ = storage_.get();
    cursor_ = begin_ + used;
    end_ = begin_ + capacity;
  }

  std::unique_ptr<char[]> storage_;
  char* begin_ = nullptr;
  char* cursor_ = nullptr;
  char* end_ = nullptr;
};

namespace {

bool writeString(JsonWriter& out, std::string_view s) {
  char* p = out.room(json_text::maxEscapedSize(s.size()) + 2);
  *p++ = '"';
  p = json_text::escapeInto(p, s, json_text::Utf8Bytes::kChecked);
  if (!p) return false;
  *p++ = '"';
  out.moveTo(p);
  return true;
}

void writeInteger(JsonWriter& out, std::int64_t value) {
  char* p = out.room(20);
  out.moveTo(std::to_chars(p, p + 20, value).ptr);
}

bool writeDouble(JsonWriter& out, double value) {
  char* end = writeJsonDouble(out.room(kMaxJsonDoubleLength), value);
  if (!end) return false;
  out.moveTo(end);
  return true;
}

bool writePackedValue(JsonWriter& out, PackedReader& in);

// A text packed as plain, in quotes; a key is followed by its colon.
void writePlainText(JsonWriter& out, std::string_view s, bool key) {
  char* p = out.room(s.size() + 3);
  *p++ = '"';
  json_text::copyText(p, s.data(), s.size());
  p += s.size();
  *p++ = '"';
  if (key) *p++ = ':';
  out.moveTo(p);
}

bool writePackedEntries(JsonWriter& out, PackedReader& in) {
  out.put('{');
  const std::size_t n = in.size();
  PackedTag kind;
  for (std::size_t i = 0; i < n; ++i) {
    if (i) out.put(',');
    const std::string_view key = in.text(kind);
    if (kind == PackedTag::plainString) {
      writePlainText(out, key, true);
    } else {
      if (!writeString(out, key)) return false;
      out.put(':');
    }
    if (!writePackedValue(out, in)) return false;
  }
  out.put('}');
  return true;
}

bool writePackedValue(JsonWriter& out, PackedReader& in) {
  switch (in.tag()) {
    case PackedTag::falseValue:
      out.put(std::string_view("false"));
      return true;
    case PackedTag::trueValue:
      out.put(std::string_view("true"));
      return true;
    case PackedTag::integer:
      writeInteger(out, in.integer());
      return true;
    case PackedTag::real:
      return writeDouble(out, in.real());
    case PackedTag::string:
      return writeString(out, in.text());
    case PackedTag::plainString:
      writePlainText(out, in.text(), false);
      return true;
    case PackedTag::date:
    case PackedTag::data:
      return false;
    case PackedTag::array: {
      out.put('[');
      const std::size_t n = in.size();
      for (std::size_t i = 0; i < n; ++i) {
        if (i) out.put(',');
        if (!writePackedValue(out, in)) return false;
      }
      out.put(']');
      return true;
    }
    case PackedTag::dict:
      return writePackedEntries(out, in);
  }
  return false;
}

// The tape values are packed into on this thread before they are written,
// reused like the writer.
PackedTape& threadTape() {
  thread_local PackedTape tape;
  tape.clear();
  return tape;
}

// The writer records are built in on this thread; records are built on the
// event queue and, for annotation and uploads, on other threads.
JsonWriter& threadWriter() {
  thread_local JsonWriter writer;
  return writer;
}

// The runs of record text between the fields that change from event to
// event, each key included. False when a text in them has no JSON form.
bool renderIdentity(std::string& out, std::string_view appId, std::string_view userId,
                    std::string_view thirdPartyUserId) {
  JsonWriter w;
  bool ok = true;
  w.put(",\"app_id\":");
  ok = ok && writeString(w, appId);
  w.put(",\"user_id\":");
  ok = ok && writeString(w, userId);
  w.put(",\"third_party_user_id\":");
  ok = ok && writeString(w, thirdPartyUserId);
  w.put(",\"write_time\":");
  out.assign(w.text());
  return ok;
}

// Up to the event id's text, left open: the counter follows.
bool renderVersions(std::string& out, int sdkVersion, std::string_view appVersion, std::string_view eventIdStart) {
  JsonWriter w;
  bool ok = true;
  w.put(",\"sdk_version\":");
  writeInteger(w, sdkVersion);
  w.put(",\"app_version\":");
  ok = ok && writeString(w, appVersion);
  w.put(",\"event_id\":");
  ok = ok && writeString(w, eventIdStart);
  out.assign(w.text());
  if (ok) out.pop_back();  // the closing quote comes after the counter
  return ok;
}

bool renderPlatform(std::string& out, std::string_view platformVersion) {
  JsonWriter w;
  w.put(",\"platform_version\":");
  const bool ok = writeString(w, platformVersion);
  w.put('}');
  out.assign(w.text());
  return ok;
}

// The record's fixed text as last rendered on this thread. The user ids are
// read from the store only when its generation says they may have changed
// (reading them for every event cost a lock, a lookup and a copy); the rest
// is fixed for the process. Rendering them once spares each event checking
// and escaping the same hundred characters.
struct FixedText {
  std::uint64_t generation = 0;  // no store has generation 0
  std::string identity;
  bool identityOk = false;
  int sdkVersion = -1;
  std::string versions;
  std::string platform;
  bool versionsOk = false;
};

const FixedText& fixedText(int sdkVersion) {
  thread_local FixedText text;
  // Taken before the reads: a write racing them leaves a newer generation,
  // so the next event reads again.
  const std::uint64_t generation = platform().defaults->generation();
  if (generation != text.generation) {
    text.identityOk =
        renderIdentity(text.identity, AppIdentity::appId(), AppIdentity::userId(), AppIdentity::thirdPartyUserId());
    text.generation = generation;
  }
  if (sdkVersion != text.sdkVersion) {
    text.versionsOk =
        renderVersions(text.versions, sdkVersion, AppIdentity::appVersion(), AppIdentity::sessionId() + "_") &&
        renderPlatform(text.platform, HostDevice::osVersion());
    text.sdkVersion = sdkVersion;
  }
  return text;
}

}  // namespace

bool appendJson(std::string& out, const PlistValue& value) {
  PackedTape& tape = threadTape();
  tape.append(value);
  PackedReader in(tape.all().bytes());
  JsonWriter writer;
  const bool ok = writePackedValue(writer, in);
  out.append(writer.text());
  return ok;
}

std::shared_ptr<EventToJsonConverter> EventToJsonConverter::instance() {
  // Never destroyed: events may still be converted on other threads while the
  // process exits.
  static const auto* converter = new std::shared_ptr<EventToJsonConverter>(std::make_shared<EventToJsonConverter>());
  return *converter;
}

EventToJsonConverter::EventToJsonConverter() : sdkVersion_(SdkVersion::number()) {}

std::string EventToJsonConverter::convert(const EventDetails& details, EventType eventType, Date captureTime) {
  std::string out;
  convertInto(out, details, eventType, captureTime);
  return out;
}

void EventToJsonConverter::convertInto(std::string& out, const EventDetails& details, EventType eventType,
                                       Date captureTime) {
  PackedTape& tape = threadTape();
  tape.append(details);
  convertInto(out, tape.all(), eventType, captureTime);
}

void EventToJsonConverter::convertInto(std::string& out, PackedDetails details, EventType eventType, Date captureTime) {
  // Every event is converted here, so the fields are written straight from
  // where they live: no record is filled first (its strings and, above all,
  // a copy of the details would cost more than the writing), and the text
  // fixed between events is copied as rendered.
  const Date now = AppClock::now();
  char counter[16];
  const auto counterEnd = std::to_chars(counter, counter + sizeof counter, AppIdentity::incrementSessionEventId()).ptr;
  const FixedText& fixed = fixedText(sdkVersion_);
  const double eventTime = unixSeconds(now);
  serialise(out, RecordFields{eventTime, unixSeconds(captureTime), eventNumber(eventType), fixed.identity, eventTime,
                              details, secondsFromGmt(now), fixed.versions,
                              std::string_view(counter, static_cast<std::size_t>(counterEnd - counter)),
                              configId_.load(), fixed.platform, fixed.identityOk && fixed.versionsOk});
}

EventRecord EventToJsonConverter::createCompleteEvent(const EventDetails& details, EventType eventType,
                                                      Date captureTime) {
  EventRecord record = stamp(eventType, captureTime);
  record.details = details;
  return record;
}

std::string EventToJsonConverter::convertToJson(const EventRecord& r) {
  PackedTape& tape = threadTape();
  tape.append(r.details);
  std::string identity, versions, platform;
  bool ok = renderIdentity(identity, r.appId, r.userId, r.thirdPartyUserId);
  ok = renderVersions(versions, r.sdkVersion, r.appVersion, r.eventId) && ok;
  ok = renderPlatform(platform, r.platformVersion) && ok;
  std::string out;
  serialise(out, RecordFields{r.eventTime,
                              r.captureTime,
                              r.eventType,
                              identity,
                              r.writeTime,
                              tape.all(),
                              r.secondsFromGmt,
                              versions,
                              {},
                              r.configId,
                              platform,
                              ok});
  return out;
}

EventRecord EventToJsonConverter::stamp(EventType eventType, Date captureTime) {
  const Date now = AppClock::now();
  EventRecord record;
  record.eventTime = unixSeconds(now);
  record.captureTime = unixSeconds(captureTime);
  record.eventType = eventNumber(eventType);
  record.appId = AppIdentity::appId();
  record.userId = AppIdentity::userId();
  record.thirdPartyUserId = AppIdentity::thirdPartyUserId();
  record.writeTime = record.eventTime;
  record.secondsFromGmt = secondsFromGmt(now);
  record.sdkVersion = sdkVersion_;
  record.appVersion = AppIdentity::appVersion();
  record.eventId = AppIdentity::sessionId() + "_" + std::to_string(AppIdentity::incrementSessionEventId());
  record.configId = configId_.load();
  record.platformVersion = HostDevice::osVersion();
  return record;
}

void EventToJsonConverter::serialise(std::string& out, const RecordFields& r) {
  JsonWriter& w = threadWriter();
  w.clear();
  bool ok = true;
  w.put("{\"event_time\":");
  const std::size_t eventTimeStart = w.text().size();
  ok = ok && writeDouble(w, r.eventTime);
  const std::size_t eventTimeLength = w.text().size() - eventTimeStart;
  // A time field holding the event time's number gets a copy of its text,
  // through a local buffer since making room may move the text. Capture and
  // write times nearly always do.
  auto writeTimeField = [&](double value) {
    if (!ok || value != r.eventTime) {
      ok = ok && writeDouble(w, value);
      return;
    }
    char text[kMaxJsonDoubleLength];
    std::memcpy(text, w.text().data() + eventTimeStart, eventTimeLength);
    w.put(std::string_view(text, eventTimeLength));
  };
  w.put(",\"capture_time\":");
  writeTimeField(r.captureTime);
  w.put(",\"event_type\":");
  writeInteger(w, r.eventType);
  w.put(r.identity);
  writeTimeField(r.writeTime);
  w.put(",\"details\":");
  PackedReader details(r.details.bytes());
  ok = ok && writePackedEntries(w, details);
  w.put(",\"seconds_from_gmt\":");
  writeInteger(w, r.secondsFromGmt);
  w.put(r.versions);
  w.put(r.eventIdEnd);
  w.put(std::string_view("\",\"config_id\":"));
  writeInteger(w, r.configId);
  w.put(r.platform);
  ok = ok && r.fixedTextOk;
  if (ok) {
    out.append(w.text());
    return;
  }
  MURRO_TRACE("convertToJson(_:)", "unable to convert " + std::to_string(r.eventType) + "event type");
}

void EventToJsonConverter::onConfigChange(const Configuration& configuration) {
  configId_.store(configuration.id ? *configuration.id : ConfigurationManager::defaultConfiguration().id.value_or(0));
}

}  // namespace murro
