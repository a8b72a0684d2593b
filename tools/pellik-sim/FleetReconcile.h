#pragma once
// Matches every event a fleet's users recorded against what reached the
// bucket and what still waits in their sandboxes, by event id. An event id
// is its session's id and a counter that runs from 1 without gaps, so the
// ids each session numbered are known from its count alone.
#include <map>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace pelliksim {

struct FleetSession {
  std::string id;
  long numbered = 0;  // the session's event counter at its end
};

// One user as its runs reported it.
struct FleetUserRecord {
  std::string name;    // user-001
  std::string userId;  // the SDK's user id
  std::string sandbox;
  std::vector<FleetSession> sessions;
  long recorded = 0;           // events that reached the event files
  long locationRecorded = 0;   // of which location events
  long droppedByRule = 0;      // what the recorder refused (full disk, oversized)
  long expiredByRule = 0;      // events in files deleted unsent: expired, or over the storage bound
  long numberedElsewhere = 0;  // ids given to personalized-place upload records, not event lines
};

// The events one directory of bucket objects holds, by event id and user id.
struct BucketEvents {
  std::map<std::string, long> copiesById;  // event id -> copies in the bucket
  std::map<std::string, long> eventsByUser;
  std::map<std::string, long> objectsByUser;
  std::map<std::string, long> bytesByUser;
  long objects = 0;
  long bytes = 0;
  long badLines = 0;
  long damagedObjects = 0;
};

// Reads every object saved under `objectsDirectory` (one file per key).
BucketEvents readBucketEvents(const std::string& objectsDirectory);

// The ids of the events still in a sandbox's event files (plain and gzip).
std::map<std::string, long> waitingEventIds(const std::string& sandbox);

// Per user and in total: recorded, in the bucket, waiting, missing (numbered
// but neither in the bucket nor waiting), explained by the SDK's own rules
// (dropped, expired) or numbered for another upload (personalized-place
// records), lost (missing beyond what those explain; goal 0),
// duplicates in the bucket, and ids found that no reported session numbered.
nlohmann::json reconcileFleet(const std::vector<FleetUserRecord>& users, const BucketEvents& bucket);

}  // namespace pelliksim
