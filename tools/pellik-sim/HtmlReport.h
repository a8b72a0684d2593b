#pragma once
// The run's report page: one self-contained HTML file (inline SVG, CSS and a
// few lines of script; nothing fetched) that puts the raw trace beside what
// actually reached the bucket, over state and county outlines, the places the
// bucket's annotations name, a timeline of what the SDK did, and the counts.
#include <nlohmann/json.hpp>
#include <optional>
#include <string>
#include <unordered_set>
#include <vector>

#include "TopoJson.h"
#include "UploadedObjectReader.h"

namespace pelliksim {

struct TracePoint {
  double latitude = 0;
  double longitude = 0;
  double unixTime = 0;
};

struct ReportInputs {
  // The simulator's summary: simulated_span, events_by_type, event_files,
  // s3_objects, and when present "timeline" (entries with "time" as unix
  // seconds, "kind" and "label") and "places" ("home"/"work" with latitude,
  // longitude and radius).
  nlohmann::json summary;
  std::vector<TracePoint> trace;
  std::vector<murro::UploadedObject> objects;
  // The state and county outlines drawn beneath the maps (loadUsAtlas); when
  // there are none, atlasProblem says why and the page says so.
  std::optional<Topology> atlas;
  std::string atlasProblem;
};

std::string renderHtmlReport(const ReportInputs& inputs);

// What the bucket's objects hold, counted the way the report and `bucket`
// show it: events by type, first and last event time, location points.
// Uploads are at least once, so a payload sent again after a lost answer
// leaves its events in the bucket twice: each event id counts once (its
// first copy in key order), and the copies set aside are counted as
// "duplicates", in all and per object. An event without an id always counts.
nlohmann::json summarizeObjects(const std::vector<murro::UploadedObject>& objects);

// The same summary built one object at a time, so a caller can let go of
// each object's events once it is counted.
class ObjectsSummary {
 public:
  void add(const murro::UploadedObject& object);
  nlohmann::json result() const;

 private:
  nlohmann::json byType_ = nlohmann::json::object();
  nlohmann::json list_ = nlohmann::json::array();
  std::size_t objects_ = 0, events_ = 0, bytes_ = 0, badLines_ = 0, broken_ = 0, damagedMembers_ = 0,
              unreadableBytes_ = 0, duplicates_ = 0;
  std::optional<double> first_, last_;
  std::unordered_set<std::string> counted_;  // the event ids counted so far
};

}  // namespace pelliksim
