#include "events/EventToJsonConverter.h"

#include <algorithm>
#include <charconv>
#include <cstring>
#include <cmath>
#include <ctime>

#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "diagnostics/Tracer.h"
#include "events/JsonNumber.h"
#include "events/JsonText.h"
#include "platform/Platform.h"
#include "sdk/PellikAppContext.h"

namespace murro {
namespace {

bool appendString(std::string& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.push_back('"');
  std::size_t run = 0;
  std::size_t i = 0;
  while (i < s.size()) {
    if (i + 8 <= s.size() && json_text::specialBytes8(s.data() + i) == 0) {
      i += 8;
      continue;
    }
    const auto c = static_cast<unsigned char>(s[i]);
    if (c >= 0x20 && c < 0x80 && c != '"' && c != '\\') {
      ++i;
      continue;
    }
    if (c >= 0x80) {
      const std::size_t n = json_text::utf8SequenceLength(s.data() + i, s.data() + s.size());
      if (n == 0) return false;
      i += n;
      continue;
    }
    out.append(s.data() + run, i - run);
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      case '\b': out += "\\b"; break;
      case '\f': out += "\\f"; break;
      default:
        out += "\\u00";
        out.push_back(kHex[c >> 4]);
        out.push_back(kHex[c & 0xF]);
    }
    run = ++i;
  }
  out.append(s.data() + run, s.size() - run);
  out.push_back('"');
  return true;
}

void appendInteger(std::string& out, std::int64_t value) {
  char buffer[24];
  auto [end, ec] = std::to_chars(buffer, buffer + sizeof buffer, value);
  out.append(buffer, end);
}

bool appendDouble(std::string& out, double value) { return appendJsonDouble(out, value); }

bool appendDict(std::string& out, const PlistDict& dict) {
  out.push_back('{');
  bool first = true;
  for (const auto& [key, value] : dict) {
    if (!first) out.push_back(',');
    first = false;
    if (!appendString(out, key)) return false;
    out.push_back(':');
    if (!appendJson(out, value)) return false;
  }
  out.push_back('}');
  return true;
}

struct JsonAppender {
  std::string& out;
  bool operator()(bool b) const { return out += b ? "true" : "false", true; }
  bool operator()(std::int64_t i) const { return appendInteger(out, i), true; }
  bool operator()(double d) const { return appendDouble(out, d); }
  bool operator()(const std::string& s) const { return appendString(out, s); }
  bool operator()(const Date&) const { return false; }
  bool operator()(const Bytes&) const { return false; }
  bool operator()(const PlistArray& array) const {
    out.push_back('[');
    for (std::size_t i = 0; i < array.size(); ++i) {
      if (i) out.push_back(',');
      if (!appendJson(out, array[i])) return false;
    }
    out.push_back(']');
    return true;
  }
  bool operator()(const PlistDict& dict) const { return appendDict(out, dict); }
};

std::int64_t secondsFromGmt(Date now) {
  const auto seconds = std::chrono::floor<std::chrono::seconds>(now.time_since_epoch()).count();
  const std::time_t t = static_cast<std::time_t>(seconds);
  std::tm local{};
  if (!localtime_r(&t, &local)) return 0;
  return local.tm_gmtoff;
}

// The user ids as last read on this thread. Reading them from the store on
// every event (a lock, a lookup and a copy each) cost a tenth of converting
// it; they rarely change, and the store's generation says when they may have.
struct StoredIds {
  std::uint64_t generation = 0;  // no store has generation 0
  std::string userId;
  std::string thirdPartyUserId;
};

const StoredIds& storedIds() {
  thread_local StoredIds ids;
  // Taken before the reads: a write racing them leaves a newer generation,
  // so the next event reads again.
  const std::uint64_t generation = platform().defaults->generation();
  if (generation != ids.generation) {
    ids.userId = PellikAppContext::userId();
    ids.thirdPartyUserId = PellikAppContext::thirdPartyUserId();
    ids.generation = generation;
  }
  return ids;
}

}  // namespace

bool appendJson(std::string& out, const PlistValue& value) { return std::visit(JsonAppender{out}, value.storage()); }

std::shared_ptr<EventToJsonConverter> EventToJsonConverter::instance() {
  // Never destroyed: events may still be converted on other threads while the
  // process exits.
  static const auto* converter = new std::shared_ptr<EventToJsonConverter>(std::make_shared<EventToJsonConverter>());
  return *converter;
}

EventToJsonConverter::EventToJsonConverter() : sdkVersion_(PellikAppContext::sdkVersion()) {}

std::string EventToJsonConverter::convert(const EventDetails& details, EventType eventType, Date captureTime) {
  std::string out;
  convertInto(out, details, eventType, captureTime);
  return out;
}

void EventToJsonConverter::convertInto(std::string& out, const EventDetails& details, EventType eventType,
                                       Date captureTime) {
  // Every event is converted here, so the fields are written straight from
  // where they live: no record is filled first (its strings and, above all,
  // a copy of the details would cost more than the writing), and the fields
  // fixed for the process are read by reference, not copied.
  const Date now = PellikAppContext::getCurrentDate();
  const std::string& sessionId = PellikAppContext::sessionId();
  char eventId[96];
  const std::size_t sessionLength = std::min(sessionId.size(), sizeof eventId - 16);
  std::memcpy(eventId, sessionId.data(), sessionLength);
  eventId[sessionLength] = '_';
  const auto idEnd = std::to_chars(eventId + sessionLength + 1, eventId + sizeof eventId,
                                   PellikAppContext::incrementSessionEventId()).ptr;
  const StoredIds& ids = storedIds();
  const double eventTime = unixSeconds(now);
  serialise(out, RecordFields{eventTime, unixSeconds(captureTime), eventNumber(eventType),
                              PellikAppContext::appId(), ids.userId, ids.thirdPartyUserId, eventTime, details,
                              secondsFromGmt(now), sdkVersion_, PellikAppContext::appVersion(),
                              std::string_view(eventId, static_cast<std::size_t>(idEnd - eventId)), configId_.load(),
                              PellikAppContext::iOSVersion()});
}

EventRecord EventToJsonConverter::createCompleteEvent(const EventDetails& details, EventType eventType,
                                                      Date captureTime) {
  EventRecord record = stamp(eventType, captureTime);
  record.details = details;
  return record;
}

std::string EventToJsonConverter::convertToJson(const EventRecord& r) {
  std::string out;
  serialise(out, RecordFields{r.eventTime, r.captureTime, r.eventType, r.appId, r.userId, r.thirdPartyUserId,
                              r.writeTime, r.details, r.secondsFromGmt, r.sdkVersion, r.appVersion, r.eventId,
                              r.configId, r.platformVersion});
  return out;
}

EventRecord EventToJsonConverter::stamp(EventType eventType, Date captureTime) {
  const Date now = PellikAppContext::getCurrentDate();
  EventRecord record;
  record.eventTime = unixSeconds(now);
  record.captureTime = unixSeconds(captureTime);
  record.eventType = eventNumber(eventType);
  record.appId = PellikAppContext::appId();
  record.userId = PellikAppContext::userId();
  record.thirdPartyUserId = PellikAppContext::thirdPartyUserId();
  record.writeTime = record.eventTime;
  record.secondsFromGmt = secondsFromGmt(now);
  record.sdkVersion = sdkVersion_;
  record.appVersion = PellikAppContext::appVersion();
  record.eventId = PellikAppContext::sessionId() + "_" + std::to_string(PellikAppContext::incrementSessionEventId());
  record.configId = configId_.load();
  record.platformVersion = PellikAppContext::iOSVersion();
  return record;
}

void EventToJsonConverter::serialise(std::string& out, const RecordFields& r) {
  const std::size_t start = out.size();
  out.reserve(start + 512);
  auto key = [&](const char* name) {
    out += out.size() == start ? "{\"" : ",\"";
    out += name;
    out += "\":";
  };
  bool ok = true;
  key("event_time");
  ok = ok && appendDouble(out, r.eventTime);
  key("capture_time");
  ok = ok && appendDouble(out, r.captureTime);
  key("event_type");
  appendInteger(out, r.eventType);
  key("app_id");
  ok = ok && appendString(out, r.appId);
  key("user_id");
  ok = ok && appendString(out, r.userId);
  key("third_party_user_id");
  ok = ok && appendString(out, r.thirdPartyUserId);
  key("write_time");
  ok = ok && appendDouble(out, r.writeTime);
  key("details");
  ok = ok && appendDict(out, r.details);
  key("seconds_from_gmt");
  appendInteger(out, r.secondsFromGmt);
  key("sdk_version");
  appendInteger(out, r.sdkVersion);
  key("app_version");
  ok = ok && appendString(out, r.appVersion);
  key("event_id");
  ok = ok && appendString(out, r.eventId);
  key("config_id");
  appendInteger(out, r.configId);
  key("platform_version");
  ok = ok && appendString(out, r.platformVersion);
  out.push_back('}');
  if (ok) return;
  out.resize(start);
  MURRO_TRACE("convertToJson(_:)", "unable to convert " + std::to_string(r.eventType) + "event type");
}

void EventToJsonConverter::onConfigChange(const Configuration& configuration) {
  configId_.store(configuration.id ? *configuration.id
                                   : ConfigurationManager::defaultConfiguration().id.value_or(0));
}

}  // namespace murro
