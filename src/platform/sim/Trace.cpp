/*
 * Builds, checks and adjusts the replay timeline. Readers feed points through TraceReading: skip()
 * for points bad on their own, accept() for good ones. settle() then drops samples outside the
 * bulk span of times and samples that run backwards within their group, and finishTrace() sorts
 * the rest and rejects an empty trace. TraceStats counts every skip by reason but keeps only the
 * first kTraceMessagesKept messages. readTraceFile chooses the reader from the first non-blank
 * byte, shiftTrace moves every instant by one offset, and addDetectedVisits places stay-point
 * visits after the fixes that produced them.
 */
#include "platform/sim/Trace.h"

#include <algorithm>
#include <fstream>
#include <iterator>

#include "base/DateText.h"
#include "platform/StayPointDetector.h"

namespace murro {

std::size_t TraceStats::skippedTotal() const {
  std::size_t n = 0;
  // Sums the per-reason counts, so it includes skips whose messages were dropped once the cap was
  // reached.
  for (const auto& [reason, count] : skipped) n += count;
  return n;
}

void TraceStats::skip(const std::string& reason, const std::string& message) {
  ++skipped[reason];
  // The count always grows; only the message is capped, so after kTraceMessagesKept messages later
  // skips are counted but not named.
  if (messages.size() >= kTraceMessagesKept) return;
  // Messages quote the file, and a report line must stay one line.
  std::string clean = message;
  // Bytes below 0x20 and DEL become '?', such as a tab or a newline quoted from the file; bytes
  // from 0x80 up pass unchanged, so UTF-8 text survives.
  for (char& c : clean)
    if (static_cast<unsigned char>(c) < 0x20 || c == 0x7f) c = '?';
  messages.push_back(std::move(clean));
}

std::size_t Trace::count(std::size_t variantIndex) const {
  std::size_t n = 0;
  // variantIndex is the position of the alternative in TraceSample::what: 0 fixes, 1 visits, 2
  // authorization, 3 accuracy, 4 services switches.
  for (const auto& s : samples) n += s.what.index() == variantIndex;
  return n;
}

bool Trace::hasVisits() const {
  for (const auto& s : samples)
    if (std::holds_alternative<PlatformVisit>(s.what)) return true;
  return false;
}

void shiftTrace(Trace& trace, std::chrono::microseconds by) {
  if (by.count() == 0) return;
  for (auto& sample : trace.samples) {
    // Sample times and the payloads' own timestamps move together, so the gaps between them stay
    // the same.
    sample.time += by;
    if (auto* fix = std::get_if<LocationFix>(&sample.what)) {
      fix->timestamp += by;
    } else if (auto* visit = std::get_if<PlatformVisit>(&sample.what)) {
      visit->arrivalDate += by;
      // distantFutureDate() marks a visit that has not departed, and the replayer counts such
      // visits as arrivals; shifting the marker would make that equality test fail.
      if (visit->departureDate != distantFutureDate()) visit->departureDate += by;
    }
  }
}

std::optional<Date> Trace::first() const {
  if (samples.empty()) return std::nullopt;
  return samples.front().time;
}

std::optional<Date> Trace::last() const {
  if (samples.empty()) return std::nullopt;
  return samples.back().time;
}

namespace {

// One table serves both lookups, so a name read from a file and the name reported for it always
// agree.
constexpr std::pair<LocationAuthorizationStatus, const char*> kAuthorizationNames[] = {
    {LocationAuthorizationStatus::notDetermined, "notDetermined"},
    {LocationAuthorizationStatus::restricted, "restricted"},
    {LocationAuthorizationStatus::denied, "denied"},
    {LocationAuthorizationStatus::authorizedAlways, "always"},
    {LocationAuthorizationStatus::authorizedWhenInUse, "whenInUse"},
};

}  // namespace

std::optional<LocationAuthorizationStatus> authorizationFromName(std::string_view name) {
  for (const auto& [status, text] : kAuthorizationNames)
    if (name == text) return status;
  return std::nullopt;
}

const char* authorizationName(LocationAuthorizationStatus status) {
  for (const auto& [s, text] : kAuthorizationNames)
    if (s == status) return text;
  // Reached only for a status that has no row in the table.
  return "unknown";
}

Result<Trace> finishTrace(Trace trace) {
  const auto earlier = [](const TraceSample& a, const TraceSample& b) { return a.time < b.time; };
  // Most recordings are in order already; a stable sort would need a buffer as large as the trace.
  if (!std::is_sorted(trace.samples.begin(), trace.samples.end(), earlier))
    std::stable_sort(trace.samples.begin(), trace.samples.end(), earlier);
  if (trace.samples.empty()) {
    std::string why = "no usable sample";
    if (trace.stats.skippedTotal() > 0) {
      why += " (" + std::to_string(trace.stats.skippedTotal()) + " skipped";
      if (!trace.stats.messages.empty()) why += "; first: " + trace.stats.messages.front();
      why += ")";
    }
    return fail(why);
  }
  return trace;
}

std::optional<TraceSpan> bulkSpanOf(const std::vector<TraceSample>& samples) {
  if (samples.empty()) return std::nullopt;
  std::vector<Date> times;
  times.reserve(samples.size());
  for (const auto& s : samples) times.push_back(s.time);
  // Quartiles at symmetric ranks, so a lone glitch at either end of a trace
  // of five samples or more is never one of them.
  const std::size_t low = (times.size() - 1) / 4, high = times.size() - 1 - low;
  std::nth_element(times.begin(), times.begin() + static_cast<std::ptrdiff_t>(low), times.end());
  const Date firstQuartile = times[low];
  // Searching only [low, end) is valid: after the first nth_element every element from low on is
  // at least times[low], and high >= low because low <= (n-1)/4.
  std::nth_element(times.begin() + static_cast<std::ptrdiff_t>(low), times.begin() + static_cast<std::ptrdiff_t>(high),
                   times.end());
  const Date thirdQuartile = times[high];
  // Quartiles 10 days apart give 30 days, which is less than the 366-day floor, so the margin is
  // 366 days on each side.
  const auto margin = std::max<std::chrono::microseconds>(3 * (thirdQuartile - firstQuartile), kFarOutsideSpanMargin);
  return TraceSpan{firstQuartile - margin, thirdQuartile + margin, firstQuartile, thirdQuartile};
}

void TraceReading::skip(const std::string& reason, std::string message) {
  // Every reader skip raises skips_, and accept() stamps that count on the next sample so settle()
  // can put the messages back in file order.
  ++skips_;
  if (firstSkips_.size() < kTraceMessagesKept) {
    firstSkips_.push_back(Skip{reason, std::move(message)});
  } else {
    // Skips after the first kTraceMessagesKept follow at least that many earlier skips in file
    // order, so their messages could never be kept; only their reason is counted.
    ++trace_.stats.skipped[reason];
  }
}

void TraceReading::accept(TraceSample sample, std::uint32_t group) {
  trace_.samples.push_back(std::move(sample));
  // Index i in accepted_ matches index i in trace_.samples until settle() compacts the samples.
  accepted_.push_back(Accepted{group, skips_});
}

void TraceReading::settle(const std::function<std::string(std::size_t)>& describe,
                          const std::function<std::string(std::size_t, Date)>& outOfOrder) {
  auto& samples = trace_.samples;
  // The span is taken from every accepted sample, before any is dropped, so out-of-order samples
  // still count toward the quartiles.
  const auto span = bulkSpanOf(samples);
  std::size_t flushed = 0;
  // Moves buffered reader skips into the stats up to a file position. If accepted_[i].skipsBefore
  // is 3, reader skips 0 to 2 preceded sample i and are recorded before it is judged.
  auto flushSkipsBefore = [&](std::size_t count) {
    for (; flushed < std::min(count, firstSkips_.size()); ++flushed)
      trace_.stats.skip(firstSkips_[flushed].reason, std::move(firstSkips_[flushed].message));
  };
  std::size_t kept = 0;
  std::optional<Date> previous;
  for (std::size_t i = 0; i < samples.size(); ++i) {
    flushSkipsBefore(accepted_[i].skipsBefore);
    // A new group, such as another GPX segment or file, may begin earlier than the last one ended
    // without being out of order.
    if (i > 0 && accepted_[i].group != accepted_[i - 1].group) previous.reset();
    const Date t = samples[i].time;
    // A far-out sample is dropped before it can become `previous`, so one glitch does not make the
    // samples after it look out of order.
    if (span && !span->contains(t)) {
      trace_.stats.skip("far_outside_span", describe(i) + ": time " + formatDateText(t, DateTextForm::iso8601) +
                                                " is far outside the trace's own span (most of it lies between " +
                                                formatDateText(span->firstQuartile, DateTextForm::iso8601) + " and " +
                                                formatDateText(span->thirdQuartile, DateTextForm::iso8601) +
                                                "), skipped");
      continue;
    }
    // A clock that jumps back makes the order of everything around it
    // doubtful; the earlier samples stand.
    if (previous && t < *previous) {
      trace_.stats.skip("out_of_order", outOfOrder(i, *previous));
      continue;
    }
    // Only kept samples update `previous`. For times 10, 5, 12, the 5 is dropped and 12 is
    // compared with 10.
    previous = t;
    // Compacts in place; kept <= i always holds, so nothing is overwritten before it is read.
    if (kept != i) samples[kept] = std::move(samples[i]);
    ++kept;
  }
  // Reader skips that came after the last accepted sample are recorded last.
  flushSkipsBefore(firstSkips_.size());
  samples.erase(samples.begin() + static_cast<std::ptrdiff_t>(kept), samples.end());
  // After the erase the recorded indices no longer match the samples, so both buffers are emptied.
  accepted_.clear();
  firstSkips_.clear();
}

Result<Trace> readTraceFile(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return fail(std::string("cannot open trace ") + path);
  std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  // Reading to the end sets eofbit and can set failbit; only badbit marks a real read error.
  if (in.bad()) return fail(std::string("cannot read trace ") + path);
  std::size_t i = 0;
  if (text.size() >= 3 && text.compare(0, 3, "\xEF\xBB\xBF") == 0) i = 3;  // a byte-order mark
  while (i < text.size() && (text[i] == ' ' || text[i] == '\t' || text[i] == '\r' || text[i] == '\n')) ++i;
  // Only the first byte that is not a space, tab, CR or LF decides; a file that is empty or all
  // whitespace goes to the JSON-lines reader.
  const bool xml = i < text.size() && text[i] == '<';
  // The JSON reader gets a view of `text`, which stays alive for the call; the GPX reader receives
  // the string by move.
  auto trace = xml ? readGpxTrace(std::move(text)) : readJsonLinesTrace(text);
  // A reader's error is prefixed with the path, so messages name the file.
  if (!trace) return fail("trace " + path + ": " + trace.error());
  return trace;
}

std::size_t addDetectedVisits(Trace& trace, StayPointSettings settings) {
  StayPointDetector detector(settings);
  std::vector<TraceSample> merged;
  merged.reserve(trace.samples.size());
  std::size_t added = 0;
  // Samples that are not fixes pass through without reaching the detector.
  for (auto& sample : trace.samples) {
    const auto* fix = std::get_if<LocationFix>(&sample.what);
    std::vector<DetectedVisit> visits;
    if (fix) visits = detector.addFix(*fix);
    merged.push_back(std::move(sample));
    for (auto& v : visits) {
      // Each visit gets the time the detector's deliverAt gives and is placed directly after the
      // fix whose addFix returned it. The result is the number of visits added.
      merged.push_back(TraceSample{v.deliverAt, v.visit});
      ++added;
    }
  }
  trace.samples = std::move(merged);
  return added;
}

}  // namespace murro
