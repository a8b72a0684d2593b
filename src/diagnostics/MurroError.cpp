/*
 * Converts a MurroError to and from its keyed-archive dictionary and renders it as one line of
 * text. toArchive writes every field under a fixed key. fromArchive reads them back through the
 * lenient helpers below, so a partial or damaged stored record still decodes instead of being
 * lost.
 */
#include "diagnostics/MurroError.h"

#include "app/DateFormatter.h"
#include "platform/KeyedArchive.h"

namespace murro {
namespace {

constexpr const char* kClassName = "MurroError";
// What a missing date decodes to: the platform's "distant past", 0001-01-01.
const Date kDistantPast = dateFromReferenceSeconds(-63114076800.0);

// A missing member or a non-string value reads as an empty string, so one bad member never rejects
// the whole record.
std::string stringMember(const PlistDict& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return "";
  const auto* s = it->second.asString();
  return s ? *s : "";
}

// A missing member or a non-integer value reads as 0.
std::int64_t integerMember(const PlistDict& d, const char* key) {
  auto it = d.find(key);
  if (it == d.end()) return 0;
  const auto* i = it->second.asInteger();
  return i ? *i : 0;
}

}  // namespace

PlistValue MurroError::toArchive() const {
  PlistDict d = keyed_archive::record(kClassName);
  d["class"] = className;
  d["message"] = message;
  d["line"] = line;
  d["file"] = file;
  d["method"] = method;
  d["version"] = version;
  d["date"] = date;
  return PlistValue(std::move(d));
}

std::optional<MurroError> MurroError::fromArchive(const PlistValue& value) {
  // Rejects any value whose archived class name is not "MurroError", including another class's
  // record.
  if (keyed_archive::className(value) != kClassName) return std::nullopt;
  const PlistDict& d = *value.asDict();
  MurroError e;
  e.className = stringMember(d, "class");
  e.message = stringMember(d, "message");
  e.line = integerMember(d, "line");
  e.file = stringMember(d, "file");
  e.method = stringMember(d, "method");
  e.version = integerMember(d, "version");
  auto it = d.find("date");
  // A date stored under another type reads as the distant past, the same as a missing one.
  e.date = (it != d.end() && it->second.isDate()) ? *it->second.asDate() : kDistantPast;
  return e;
}

std::string MurroError::description() const {
  // Never destroyed: errors are described on queue threads that may outlive main.
  static const DateFormatter& formatter = *new DateFormatter("MMM d, yyyy, h:mm");
  return file + ":" + std::to_string(line) + " " + className + "." + method + ": " + message + " v" +
         std::to_string(version) + " on " + formatter.format(date);
}

}  // namespace murro
