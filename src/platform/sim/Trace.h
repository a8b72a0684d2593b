#pragma once
// A recorded trace as the simulator replays it: one timeline of samples in
// time order (fixes, visits, authorization and accuracy changes, location
// services switched on or off), whatever file format it came from, with an
// account of what the reader read and what it skipped and why.
#include <cstddef>
#include <cstdint>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/Date.h"
#include "base/Result.h"
#include "platform/LocationService.h"
#include "platform/StayPointDetector.h"

namespace murro {

struct ServicesSwitch {
  bool enabled = true;
};

struct TraceSample {
  Date time{};
  std::variant<LocationFix, PlatformVisit, LocationAuthorizationStatus, AccuracyAuthorization, ServicesSwitch> what;
};

struct TraceStats {
  std::string format;          // "gpx" or "jsonl"
  std::size_t pointsRead = 0;  // track points or lines with content, usable or not
  std::size_t tracks = 0;
  std::size_t segments = 0;
  // Reason -> how many points or lines were left out for it.
  std::map<std::string, std::size_t> skipped;
  // The first few skipped points, each named by line and point.
  std::vector<std::string> messages;

  std::size_t skippedTotal() const;
  // Counts one skipped point and keeps its message while few are kept.
  void skip(const std::string& reason, const std::string& message);
};

struct Trace {
  std::vector<TraceSample> samples;  // in time order; equal times keep file order
  TraceStats stats;

  std::size_t count(std::size_t variantIndex) const;
  bool hasVisits() const;
  std::optional<Date> first() const;
  std::optional<Date> last() const;
};

// How many skipped points a trace keeps a message for; the rest are counted.
inline constexpr std::size_t kTraceMessagesKept = 20;

// Readers. A file that cannot be read at all (missing, not XML, not a GPX,
// no usable sample) is an error naming the file and, where known, the line;
// individual bad points are skipped and accounted for in the stats.
Result<Trace> readGpxTrace(std::string text);
Result<Trace> readJsonLinesTrace(std::string_view text);
// Puts a reader's samples in time order (stably, so equal times keep file
// order) and refuses a trace left with no sample at all.
Result<Trace> finishTrace(Trace trace);

// A sample further than this beyond the middle half of a trace's times (or
// three times that half's length, when more) lies far outside the trace's own
// span: a recorder's clock glitch (a year 9999, the Unix epoch, a receiver's
// week counter rolled over) rather than a place in the recording. Recorded
// traces run for days or months, and a point a year off is no part of them.
inline constexpr std::chrono::hours kFarOutsideSpanMargin{24 * 366};

// The instants a trace's own samples lie in, judged from their bulk: from
// the first quartile of their times less the margin to the third quartile
// plus it. Whatever a few glitched points say, the quartiles stay where most
// samples are. None for no samples.
struct TraceSpan {
  Date earliest;
  Date latest;
  Date firstQuartile;
  Date thirdQuartile;
  bool contains(Date t) const { return t >= earliest && t <= latest; }
};
std::optional<TraceSpan> bulkSpanOf(const std::vector<TraceSample>& samples);

// How a reader builds a trace. A point can be judged bad on its own while
// reading (skip), but whether a good one fits the trace (within its span, not
// earlier than the point before it in its group: a GPX segment, a JSON-lines
// file) is known only once the whole file is read. settle() judges that and
// leaves the timeline and the stats as if the file had been read once, in
// order: skipped points are counted and named in file order.
class TraceReading {
 public:
  explicit TraceReading(Trace& trace) : trace_(trace) {}
  // A point bad on its own.
  void skip(const std::string& reason, std::string message);
  // A point good on its own; its index is its position in trace.samples.
  void accept(TraceSample sample, std::uint32_t group);
  // describe(i) names accepted sample i in messages ("line 7");
  // outOfOrder(i, previous) is the message for one earlier than the sample
  // before it in its group.
  void settle(const std::function<std::string(std::size_t)>& describe,
              const std::function<std::string(std::size_t, Date)>& outOfOrder);

 private:
  struct Accepted {
    std::uint32_t group;
    std::size_t skipsBefore;  // reader skips earlier in the file
  };
  struct Skip {
    std::string reason;
    std::string message;
  };
  Trace& trace_;
  std::vector<Accepted> accepted_;
  // Only the first few reader skips can be among the messages kept; the rest
  // are counted as they come.
  std::vector<Skip> firstSkips_;
  std::size_t skips_ = 0;
};
// Picks the reader from the content: XML is GPX, anything else JSON lines.
Result<Trace> readTraceFile(const std::string& path);

// Moves every instant of the trace (sample times, fix timestamps, visit
// arrivals and departures; a departure in the distant future stays there)
// by `by`, keeping the samples' order.
void shiftTrace(Trace& trace, std::chrono::microseconds by);

// Names used by the JSON-lines format and the simulator's report.
std::optional<LocationAuthorizationStatus> authorizationFromName(std::string_view name);
const char* authorizationName(LocationAuthorizationStatus status);

// Runs the stay-point detector over a trace's fixes and merges the visits it
// finds into the timeline, each right after the fix that settled it.
std::size_t addDetectedVisits(Trace& trace, StayPointSettings settings);

}  // namespace murro
