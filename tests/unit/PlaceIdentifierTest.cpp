// The place-identification stand-in judges nights on the user's clock during
// each stay, not on the offset the device had when it uploaded.
#include <gtest/gtest.h>

#include <ctime>
#include <string>

#include "PlaceIdentifier.h"
#include "platform/TzifTimeZone.h"

using nlohmann::json;

namespace {

std::int64_t utcSeconds(int year, int month, int day, int hour, int minute = 0) {
  std::tm tm{};
  tm.tm_year = year - 1900;
  tm.tm_mon = month - 1;
  tm.tm_mday = day;
  tm.tm_hour = hour;
  tm.tm_min = minute;
  return static_cast<std::int64_t>(::timegm(&tm));
}

std::string dateText(std::int64_t unix) {
  const std::time_t t = static_cast<std::time_t>(unix);
  std::tm tm{};
  gmtime_r(&t, &tm);
  char text[40];
  std::strftime(text, sizeof text, "%Y-%m-%d %H:%M:%S +0000", &tm);
  return text;
}

// One visit record as the SDK uploads it; `offset` is the device's at upload.
std::string visit(double latitude, double longitude, std::int64_t arrival, std::int64_t departure,
                  std::int64_t offset) {
  return json{{"event_type", 535},
              {"seconds_from_gmt", offset},
              {"details",
               {{"latitude", std::to_string(latitude)},
                {"longitude", std::to_string(longitude)},
                {"arrival", dateText(arrival)},
                {"departure", dateText(departure)}}}}
             .dump() +
         "\n";
}

constexpr double kPlaceLat = 41.9237, kPlaceLon = -87.7073;  // Chicago
constexpr std::int64_t kCst = -6 * 3600;

devservices::LocalOffset chicagoClock() {
  auto zone = murro::TzifTimeZone::load("America/Chicago");
  EXPECT_TRUE(zone.ok()) << zone.error();
  auto shared = zone.ok() ? zone.value() : nullptr;
  return [shared](double, double, std::int64_t at) -> std::optional<std::int64_t> {
    if (!shared) return std::nullopt;
    return shared->secondsFromGmt(murro::dateFromUnixSeconds(static_cast<double>(at)));
  };
}

// Five late evenings, 22:00 to 23:00 on the user's clock in the week before
// clocks fell back (CDT), uploaded after (CST). On the clock the user lived
// by they are five hours of night; on the upload's offset they end at 22:00.
std::string eveningsBeforeFallBack() {
  std::string body;
  for (int day = 1; day <= 5; ++day) {
    const std::int64_t arrival = utcSeconds(2027, 11, day + 1, 3);  // 22:00 CDT on November `day`
    body += visit(kPlaceLat, kPlaceLon, arrival, arrival + 3600, kCst);
  }
  return body;
}

TEST(PlaceIdentifierTest, NightsBeforeADaylightSavingChangeAreJudgedOnTheClockOfTheirOwn) {
  const json answer = devservices::identifyPlaces(eveningsBeforeFallBack(), chicagoClock());
  ASSERT_TRUE(answer["home"].contains("latitude")) << answer.dump();
  EXPECT_NEAR(answer["home"]["latitude"].get<double>(), kPlaceLat, 1e-6);
  // Judged on the offset at upload, the same evenings hold no night at all.
  EXPECT_EQ(devservices::identifyPlaces(eveningsBeforeFallBack()),
            (json{{"home", json::object()}, {"work", json::object()}}));
}

TEST(PlaceIdentifierTest, AnHourOfLateEveningAtTheOfficeNamesNoHome) {
  // The user's first day: at the office until 23:00, nothing else yet.
  const std::int64_t arrival = utcSeconds(2027, 1, 4, 15);  // 09:00 CST
  const std::string body = visit(41.8821, -87.6278, arrival, arrival + 14 * 3600, kCst);
  EXPECT_EQ(devservices::identifyPlaces(body, chicagoClock())["home"], json::object());
  // A full night at home names it.
  const std::int64_t evening = utcSeconds(2027, 1, 5, 5);  // 23:00 CST
  const json answer = devservices::identifyPlaces(body + visit(kPlaceLat, kPlaceLon, evening, evening + 8 * 3600, kCst),
                                                  chicagoClock());
  EXPECT_NEAR(answer["home"]["latitude"].get<double>(), kPlaceLat, 1e-6) << answer.dump();
  EXPECT_NEAR(answer["work"]["latitude"].get<double>(), 41.8821, 1e-6) << answer.dump();
}

}  // namespace
