/*
 * Wraps a property-list value in a fixed three-key envelope and encodes it as a binary property
 * list. unarchive decodes the data, demands all three keys with this archiver's exact name and
 * version, and hands back the "$top" value, otherwise none. record and className write and read
 * the "$class" tag that marks a dictionary as an archived record.
 */
#include "platform/KeyedArchive.h"

#include "platform/PlistCodec.h"

namespace murro::keyed_archive {
namespace {

constexpr const char* kArchiverKey = "$archiver";
constexpr const char* kVersionKey = "$version";
constexpr const char* kTopKey = "$top";
constexpr const char* kArchiverName = "MurroKeyedArchiver";
constexpr std::int64_t kVersion = 1;

}  // namespace

Bytes archive(const PlistValue& root) {
  return plist::encodeBinary(PlistValue(PlistDict{
      {kArchiverKey, PlistValue(kArchiverName)},
      {kVersionKey, PlistValue(kVersion)},
      {kTopKey, root},
  }));
}

std::optional<PlistValue> unarchive(const Bytes& data) {
  auto decoded = plist::decode(data);
  if (!decoded) return std::nullopt;
  const PlistDict* envelope = decoded.value().asDict();
  if (!envelope) return std::nullopt;
  auto archiver = envelope->find(kArchiverKey);
  auto version = envelope->find(kVersionKey);
  auto top = envelope->find(kTopKey);
  // A missing key rejects the data; extra keys beside the three are ignored.
  if (archiver == envelope->end() || version == envelope->end() || top == envelope->end()) return std::nullopt;
  const std::string* name = archiver->second.asString();
  const std::int64_t* v = version->second.asInteger();
  // A name or version of the wrong type fails like a wrong value, so an envelope with "$version"
  // 2, or "1" as a string, unarchives as none.
  if (!name || *name != kArchiverName || !v || *v != kVersion) return std::nullopt;
  return top->second;
}

PlistDict record(const std::string& className) { return PlistDict{{kClassKey, PlistValue(className)}}; }

std::string className(const PlistValue& value) {
  const PlistDict* dict = value.asDict();
  if (!dict) return {};
  auto it = dict->find(kClassKey);
  if (it == dict->end()) return {};
  const std::string* name = it->second.asString();
  // Empty for a non-dictionary, a missing "$class" or a non-string one, indistinguishable from a
  // record whose class name is empty.
  return name ? *name : std::string();
}

}  // namespace murro::keyed_archive
