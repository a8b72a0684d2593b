/*
 * Reconciles a fleet's events by id. readBucketEvents walks a directory of downloaded objects one
 * at a time, counting copies per event id and objects, bytes and events per user. waitingEventIds
 * reads the event files left in one sandbox into a count per id. reconcileFleet rebuilds every id
 * each session numbered (its session id, an underscore, then 1 up to its counter) and looks each
 * one up in both. It emits per-user rows, their totals and bucket-wide figures, and counts apart
 * any bucket ids whose session part belongs to no reported session.
 */
#include "FleetReconcile.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <set>
#include <sstream>

#include "ObjectsDirectory.h"
#include "UploadedObjectReader.h"

namespace fs = std::filesystem;
using nlohmann::json;

namespace pelliksim {
namespace {

// An absent or non-string member reads as empty, and every caller treats an empty id as no id at
// all.
std::string text(const json& event, const char* key) {
  const auto it = event.find(key);
  return it != event.end() && it->is_string() ? it->get<std::string>() : std::string();
}

// "SESSION_N" split at its last underscore; none for anything else.
std::optional<std::pair<std::string, long>> splitEventId(const std::string& id) {
  const auto at = id.rfind('_');
  // Rejects ids with no underscore, with nothing before it, with nothing after it, or with more
  // than ten characters after it: "s_1" passes, "_1" and "s_" do not.
  if (at == std::string::npos || at == 0 || at + 1 >= id.size() || id.size() - at > 11) return std::nullopt;
  long n = 0;
  // Every character after the last underscore must be a digit, so "s_1a" fails; earlier
  // underscores stay in the session part, so "a_b_12" splits into "a_b" and 12.
  for (std::size_t i = at + 1; i < id.size(); ++i) {
    if (id[i] < '0' || id[i] > '9') return std::nullopt;
    n = n * 10 + (id[i] - '0');
  }
  return std::pair{id.substr(0, at), n};
}

void countLines(const std::string& bytes, std::map<std::string, long>& ids) {
  std::istringstream lines(bytes);
  std::string line;
  while (std::getline(lines, line)) {
    // Parsed without exceptions: a line that is not JSON comes back as a discarded value, which is
    // not an object and is skipped, as is any line without an event_id.
    const json event = json::parse(line, nullptr, false);
    if (!event.is_object()) continue;
    if (const std::string id = text(event, "event_id"); !id.empty()) ++ids[id];
  }
}

}  // namespace

BucketEvents readBucketEvents(const std::string& objectsDirectory) {
  BucketEvents out;
  // One object at a time: a fleet's bucket decoded whole would hold every
  // event as a JSON tree (about 4.5 KB each) at once.
  forEachObjectIn(objectsDirectory, [&](const murro::UploadedObject& object) {
    // An object whose decoding reported an error still contributes the events it yielded, and is
    // also counted as damaged.
    ++out.objects;
    out.bytes += static_cast<long>(object.bytes);
    out.badLines += static_cast<long>(object.badLines);
    if (!object.error.empty()) ++out.damagedObjects;
    // A set, so an object holding several users' events counts once for each of them and adds its
    // whole size to each one's bytes; per-user bytes can therefore sum to more than the bucket's.
    std::set<std::string> usersHere;
    for (const auto& event : object.events) {
      if (const std::string id = text(event, "event_id"); !id.empty()) ++out.copiesById[id];
      // Events with no user_id are tallied under the empty user id.
      const std::string user = text(event, "user_id");
      ++out.eventsByUser[user];
      usersHere.insert(user);
    }
    for (const auto& user : usersHere) {
      ++out.objectsByUser[user];
      out.bytesByUser[user] += static_cast<long>(object.bytes);
    }
  });
  return out;
}

std::map<std::string, long> waitingEventIds(const std::string& sandbox) {
  std::map<std::string, long> ids;
  std::error_code ec;
  // The error_code overload: a sandbox without Documents/logs yields an empty map instead of
  // throwing.
  for (const auto& entry : fs::directory_iterator(sandbox + "/Documents/logs", ec)) {
    if (!entry.is_regular_file(ec)) continue;
    std::ifstream in(entry.path(), std::ios::binary);
    std::ostringstream bytes;
    bytes << in.rdbuf();
    const std::string name = entry.path().filename().string();
    // A prefix test: files named edz_... are decoded as uploaded objects, and all other files are
    // read as JSON lines.
    if (name.rfind("edz_", 0) == 0) {
      for (const auto& event : murro::decodeUploadedObject(name, bytes.str()).events)
        if (const std::string id = text(event, "event_id"); !id.empty()) ++ids[id];
    } else {
      countLines(bytes.str(), ids);
    }
  }
  return ids;
}

json reconcileFleet(const std::vector<FleetUserRecord>& users, const BucketEvents& bucket) {
  json perUser = json::array();
  std::set<std::string> knownSessions;
  // Indexed by the enum below; the row built for each user must list its values in the same order,
  // or the totals land under the wrong names.
  long totals[12] = {};
  enum {
    kRecorded,
    kLocation,
    kNumbered,
    kInBucket,
    kWaiting,
    kMissing,
    kDropped,
    kExpired,
    kLost,
    kDuplicates,
    kObjects,
    kElsewhere
  };
  long totalBytes = 0;
  for (const auto& user : users) {
    const auto waiting = waitingEventIds(user.sandbox);
    long numbered = 0, inBucket = 0, waitingCount = 0, missing = 0, duplicates = 0;
    for (const auto& session : user.sessions) {
      knownSessions.insert(session.id);
      numbered += session.numbered;
      // Rebuilds each id from the counter alone: a session that numbered 3 gives s_1, s_2 and s_3,
      // and one that numbered 0 gives none.
      for (long n = 1; n <= session.numbered; ++n) {
        const std::string id = session.id + "_" + std::to_string(n);
        const auto copies = bucket.copiesById.find(id);
        const bool uploaded = copies != bucket.copiesById.end();
        if (uploaded) {
          ++inBucket;
          // Three copies of one id add two duplicates.
          duplicates += copies->second - 1;
        }
        // An event both uploaded and still waiting counts once, as uploaded:
        // the file will be sent again and land as a duplicate.
        if (!uploaded && waiting.count(id)) ++waitingCount;
        if (!uploaded && !waiting.count(id)) ++missing;
      }
    }
    const long explained = user.droppedByRule + user.expiredByRule + user.numberedElsewhere;
    // Missing events beyond what the rules account for: 10 missing with 3 dropped, 2 expired and 1
    // numbered elsewhere leaves 4 lost; more explained than missing gives 0, not a negative.
    const long lost = std::max(0L, missing - explained);
    // A user with no object in the bucket gets 0 objects and 0 bytes.
    const auto objects = bucket.objectsByUser.find(user.userId);
    const auto bytes = bucket.bytesByUser.find(user.userId);
    const long userObjects = objects == bucket.objectsByUser.end() ? 0 : objects->second;
    const long userBytes = bytes == bucket.bytesByUser.end() ? 0 : bytes->second;
    perUser.push_back({{"user", user.name},
                       {"user_id", user.userId},
                       {"sessions", user.sessions.size()},
                       {"recorded", user.recorded},
                       {"location_recorded", user.locationRecorded},
                       {"numbered", numbered},
                       {"in_bucket", inBucket},
                       {"waiting", waitingCount},
                       {"missing", missing},
                       {"dropped_by_rule", user.droppedByRule},
                       {"expired_by_rule", user.expiredByRule},
                       {"numbered_elsewhere", user.numberedElsewhere},
                       {"lost", lost},
                       {"duplicates", duplicates},
                       {"objects", userObjects},
                       {"bytes", userBytes}});
    const long row[] = {user.recorded, user.locationRecorded, numbered,           inBucket, waitingCount,
                        missing,       user.droppedByRule,    user.expiredByRule, lost,     duplicates,
                        userObjects,   user.numberedElsewhere};
    for (int i = 0; i < 12; ++i) totals[i] += row[i];
    totalBytes += userBytes;
  }
  // Ids in the bucket that no reported session numbered: another run's (a
  // data check, a user outside this fleet) or damage.
  long foreign = 0;
  // Counts copies, not ids: a foreign id present twice adds 2. Sessions of all users are known
  // here, so one user's ids are never foreign to another user.
  for (const auto& [id, copies] : bucket.copiesById) {
    const auto split = splitEventId(id);
    if (!split || !knownSessions.count(split->first)) foreign += copies;
  }
  return {{"users", perUser},
          {"total",
           {{"recorded", totals[kRecorded]},
            {"location_recorded", totals[kLocation]},
            {"numbered", totals[kNumbered]},
            {"in_bucket", totals[kInBucket]},
            {"waiting", totals[kWaiting]},
            {"missing", totals[kMissing]},
            {"dropped_by_rule", totals[kDropped]},
            {"expired_by_rule", totals[kExpired]},
            {"numbered_elsewhere", totals[kElsewhere]},
            {"lost", totals[kLost]},
            {"duplicates", totals[kDuplicates]},
            {"objects", totals[kObjects]},
            {"bytes", totalBytes}}},
          {"bucket",
           {{"objects", bucket.objects},
            {"bytes", bucket.bytes},
            {"events",
             [&] {
               // Every copy of every id-bearing event; events without an event_id never enter
               // copiesById and so are not counted here.
               long n = 0;
               for (const auto& [id, copies] : bucket.copiesById) n += copies;
               return n;
             }()},
            {"unreadable_lines", bucket.badLines},
            {"damaged_objects", bucket.damagedObjects},
            {"events_of_other_sessions", foreign}}}};
}

}  // namespace pelliksim
