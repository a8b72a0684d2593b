#pragma once
// Every component reports what it does and what goes wrong through the Tracer:
// the console (when configuration switches it on), a debug/fatal event in the
// event files, and the persistent error store for errors.
#include <cstddef>
#include <memory>
#include <optional>
#include <string>

#include "base/Date.h"
#include "base/PlistValue.h"

namespace murro {

class ConsoleLogger;
class FileLogger;
struct MurroError;
template <class T>
class DefaultsManager;

class Tracer {
 public:
  // Longest message any sink receives; longer ones are cut to an excerpt
  // (after redaction) that says how long they were. Callers excerpt outside
  // text themselves (LogExcerpt.h); this bound is the last line of defence
  // for the file log, the console, the event files and the error store.
  static constexpr std::size_t kMaxMessageBytes = 16 * 1024;

  // `function` is the caller's function signature text, e.g. "parse(with:)".
  static void logMessageToFile(const std::string& message, const std::string& file, const std::string& function,
                               int line);
  static void logErrorToFile(const std::string& message, const std::string& file, const std::string& function,
                             int line);
  static void fatalLogError(const std::string& source, const std::string& tag, const std::string& str);
  static void unRecordableError(const std::string& message);

  // Pretty-printed JSON of a property-list-like value, or "Cannot serialize: ..."
  static std::string toJSON(const PlistValue& value);
  static std::string convertToString(std::optional<Date> date);

  // "a/b/Foo.ext" -> "Foo"
  static std::string className(const std::string& file);

  static ConsoleLogger& consoleLogger();
  static std::shared_ptr<FileLogger> fileLogger();
  // The shared error store: the newest five errors under "tavlo:murroerrors".
  static DefaultsManager<MurroError>& errorManager();
};

}  // namespace murro

#define MURRO_TRACE(function, message) ::murro::Tracer::logMessageToFile((message), __FILE__, (function), __LINE__)
#define MURRO_TRACE_ERROR(function, message) ::murro::Tracer::logErrorToFile((message), __FILE__, (function), __LINE__)
