#include "diagnostics/Tracer.h"

#include <cmath>
#include <cstdio>
#include <nlohmann/json.hpp>

#include "app/AppClock.h"
#include "app/DateTexts.h"
#include "app/DefaultsKeys.h"
#include "app/SdkVersion.h"
#include "diagnostics/ConsoleLogger.h"
#include "diagnostics/DefaultsManager.h"
#include "diagnostics/FileLogger.h"
#include "diagnostics/LogExcerpt.h"
#include "diagnostics/MurroError.h"
#include "diagnostics/TraceSinks.h"
#include "platform/HostLog.h"
#include "platform/Platform.h"

namespace murro {
namespace {

// Redacted, and cut to an excerpt when it is too long for a trace.
std::string boundedMessage(const std::string& raw) { return excerptForLog(raw, Tracer::kMaxMessageBytes); }

void recordEvent(TraceEventKind kind, const std::string& source, const std::string& tag, const std::string& msg) {
  if (auto sink = traceEventSink()) sink(kind, source, tag, msg);
}

// The text form of a value that could not be serialised, for the fallback.
std::string describe(const PlistValue& value) {
  struct Visitor {
    std::string operator()(bool b) const { return b ? "true" : "false"; }
    std::string operator()(std::int64_t i) const { return std::to_string(i); }
    std::string operator()(double d) const { return std::to_string(d); }
    std::string operator()(const std::string& s) const { return s; }
    std::string operator()(const Date& d) const { return Tracer::convertToString(d); }
    std::string operator()(const Bytes& b) const { return "{length = " + std::to_string(b.size()) + "}"; }
    std::string operator()(const PlistArray& a) const {
      std::string out = "[";
      for (std::size_t i = 0; i < a.size(); ++i) out += (i ? ", " : "") + describe(a[i]);
      return out + "]";
    }
    std::string operator()(const PlistDict& d) const {
      std::string out = "[";
      bool first = true;
      for (const auto& [k, v] : d) {
        out += (first ? "" : ", ") + ("\"" + k + "\": ") + describe(v);
        first = false;
      }
      return out + (d.empty() ? ":]" : "]");
    }
  };
  return std::visit(Visitor{}, value.storage());
}

// JSON has no dates, data or non-finite numbers: such values are not serialisable.
bool toJson(const PlistValue& value, nlohmann::json& out) {
  struct Visitor {
    nlohmann::json& out;
    bool operator()(bool b) const { return out = b, true; }
    bool operator()(std::int64_t i) const { return out = i, true; }
    bool operator()(double d) const { return std::isfinite(d) ? (out = d, true) : false; }
    bool operator()(const std::string& s) const { return out = s, true; }
    bool operator()(const Date&) const { return false; }
    bool operator()(const Bytes&) const { return false; }
    bool operator()(const PlistArray& a) const {
      out = nlohmann::json::array();
      for (const auto& v : a) {
        nlohmann::json item;
        if (!toJson(v, item)) return false;
        out.push_back(std::move(item));
      }
      return true;
    }
    bool operator()(const PlistDict& d) const {
      out = nlohmann::json::object();
      for (const auto& [k, v] : d) {
        nlohmann::json item;
        if (!toJson(v, item)) return false;
        out[k] = std::move(item);
      }
      return true;
    }
  };
  return std::visit(Visitor{out}, value.storage());
}

}  // namespace

std::string Tracer::className(const std::string& file) {
  auto slash = file.find_last_of('/');
  std::string last = slash == std::string::npos ? file : file.substr(slash + 1);
  auto dot = last.find('.');
  return dot == std::string::npos ? last : last.substr(0, dot);
}

ConsoleLogger& Tracer::consoleLogger() {
  // Never destroyed, like the other shared formatters: queue threads may
  // still log while static objects are torn down at exit.
  static ConsoleLogger* logger = [] {
    auto* made = new ConsoleLogger();
    if (auto bind = consoleLoggerBinder()) bind(*made);
    return made;
  }();
  return *logger;
}

std::shared_ptr<FileLogger> Tracer::fileLogger() { return FileLogger::instance(); }

DefaultsManager<MurroError>& Tracer::errorManager() {
  static auto* manager = new DefaultsManager<MurroError>(
      5, keys::kMurroErrors, DefaultsManager<MurroError>::StoreProvider([] { return platform().defaults; }));
  return *manager;
}

// Every text below passes redactSecrets first, so no sink (console, file log,
// event, error store) ever holds a token, access id or key in the clear, and
// is bounded, so no single trace can flood one.
void Tracer::logMessageToFile(const std::string& rawMessage, const std::string& file, const std::string& function,
                              int /*line*/) {
  const std::string message = boundedMessage(rawMessage);
  const std::string c = className(file);
  const std::string text = c + "." + function + ":" + message;
  consoleLogger().log(text);
  fileLogger()->log(text);
  recordEvent(TraceEventKind::debug, c, function, message);
}

void Tracer::logErrorToFile(const std::string& rawMessage, const std::string& file, const std::string& function,
                            int line) {
  const std::string message = boundedMessage(rawMessage);
  const std::string c = className(file);
  const std::string text = "!!!ERROR LOGGING!!!: " + c + "." + function + ":" + message;
  consoleLogger().log(text);
  fileLogger()->log(text);
  MurroError error;
  error.className = c;
  error.message = message;
  error.line = line;
  error.file = file;
  error.method = function;
  error.version = SdkVersion::number();
  error.date = AppClock::now();
  errorManager().save(error);
  // On disk before anything else happens: a process killed a moment later
  // must still report this error at its next launch, not lose it with the
  // store's write-behind.
  errorManager().synchronize();
}

void Tracer::fatalLogError(const std::string& source, const std::string& tag, const std::string& rawStr) {
  const std::string str = boundedMessage(rawStr);
  const std::string text = "----------!!!FATAL ERROR LOGGING!!!----------: " + source + "." + tag + ":" + str;
  consoleLogger().log(text);
  fileLogger()->log(text);
  recordEvent(TraceEventKind::fatal, source, tag, str);
}

void Tracer::unRecordableError(const std::string& message) {
  const std::string text = "-----------UNRECOVERABLE ERROR--------------: " + boundedMessage(message);
  if (routeHostLog(LogLevel::error, text)) return;
  if (hasPlatform()) {
    platform().console->writeStdout(text);
  } else {
    std::fputs((text + "\n").c_str(), stdout);
  }
}

std::string Tracer::toJSON(const PlistValue& value) {
  nlohmann::json json;
  if ((value.isArray() || value.isDict()) && toJson(value, json)) {
    try {
      // Invalid UTF-8 in a string makes dump throw; it takes the fallback below.
      return json.dump(2);
    } catch (const nlohmann::json::exception&) {
    }
  }
  const std::string description = describe(value);
  MURRO_TRACE("toJSON(_:)", "unserializable object: " + description);
  return "Cannot serialize: " + description;
}

std::string Tracer::convertToString(std::optional<Date> date) {
  if (!date) return "nil";
  return DateTexts::usLocaleFormatter().format(*date);
}

}  // namespace murro
