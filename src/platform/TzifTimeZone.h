#pragma once
// A named IANA time zone read from its compiled file (TZif, as zic writes
// them under /usr/share/zoneinfo), so a device can keep a zone of its own
// whatever the process's TZ says.
//
// Version 1 files are read from their 32-bit data; later versions from their
// 64-bit data and the TZ rule at their end, which governs every instant from
// the last listed transition on. Before the first transition the file's first
// local time type holds. Files that count leap seconds ("right/" zones) are
// refused: their instants are not the ones a device's clock counts.
//
// Immutable once built: every query is thread-safe.
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/PosixTimeZoneRule.h"
#include "base/Result.h"
#include "platform/TimeZone.h"

namespace murro {

class TzifTimeZone final : public ITimeZone {
 public:
  // $TZDIR when set and non-empty, else /usr/share/zoneinfo.
  static std::string defaultZoneinfoDirectory();

  // Reads zone `identifier` ("America/Chicago", "UTC") from the directory.
  // Only plain zone names are looked up: letters, digits, '_', '+' and '-'
  // in components joined by '/', so no name reaches outside the directory.
  // Directories, files other than regular ones and files that are not TZif
  // are refused. Every error names the zone.
  static Result<std::shared_ptr<TzifTimeZone>, std::string> load(
      const std::string& identifier, const std::string& zoneinfoDirectory = defaultZoneinfoDirectory());

  // From the bytes of a TZif file. Every count and index is checked against
  // the bytes before use, so garbage, truncation and absurd counts end in a
  // short error naming the zone.
  static Result<std::shared_ptr<TzifTimeZone>, std::string> parse(std::string identifier, std::string_view bytes);

  std::string identifier() const override;
  // Always a value: a zone file answers for every instant a Date can hold.
  std::optional<std::int64_t> secondsFromGmt(Date date) const override;
  // The abbreviation in force ("CST", "CDT", "+0545"), for reports.
  std::string abbreviation(Date date) const;

 private:
  struct Data {
    std::vector<std::int64_t> transitionTimes;  // Unix seconds, strictly ascending
    std::vector<std::uint8_t> transitionTypes;  // index into types, one per transition
    std::vector<LocalTimeType> types;           // never empty
    std::optional<PosixTimeZoneRule> footer;
  };
  class Reader;

  TzifTimeZone(std::string identifier, Data data) : identifier_(std::move(identifier)), data_(std::move(data)) {}

  const LocalTimeType& typeAt(Date date) const;

  const std::string identifier_;
  const Data data_;
};

}  // namespace murro
