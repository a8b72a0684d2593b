#include "ZipCodeSource.h"

#include <cmath>
#include <nlohmann/json.hpp>
#include <optional>

#include "platform/posix/ZipCodeData.h"

namespace murro {
namespace {

constexpr std::string_view kCodesMarker = "exports.codes";

// The fields of one entry while the stream passes through it.
struct PendingEntry {
  std::string zip, city, state, country;
  std::optional<double> latitude, longitude;
};

bool allOf(const std::string& s, std::size_t size, char low, char high) {
  if (s.size() != size) return false;
  for (char c : s)
    if (c < low || c > high) return false;
  return true;
}

// The military post offices' "states" (Armed Forces Americas, Europe,
// Pacific): their codes route mail to units, bases and ships anywhere, and
// their centres (Brussels, Seoul, or 0,0) are no US place. Answering one
// would name a visit in Europe "Apo, AE" in the United States.
bool isMilitaryPostOffice(const std::string& state) { return state == "AA" || state == "AE" || state == "AP"; }

// Where US ZIP codes name places on the ground: the states, DC and the
// territories. A centre outside every box is abroad (the freely associated
// states, which use US codes but are other countries) or a wrong coordinate
// in the table (a New York code with its longitude's sign lost).
bool liesInTheUsOrATerritory(double latitude, double longitude) {
  struct Box {
    double south, north, west, east;
  };
  static constexpr Box kBoxes[] = {
      {24, 50, -125, -66},       // the contiguous states
      {51, 72, -180, -129},      // Alaska
      {51, 56, 172, 180},        // the Aleutians west of the antimeridian
      {18, 23, -161, -154},      // Hawaii
      {17.5, 18.6, -68, -64.5},  // Puerto Rico, the Virgin Islands
      {13, 21, 144, 146.5},      // Guam, the Northern Mariana Islands
      {-15, -11, -172, -168},    // American Samoa
      {19, 19.5, 166.4, 166.9},  // Wake Island
  };
  for (const auto& b : kBoxes)
    if (latitude >= b.south && latitude <= b.north && longitude >= b.west && longitude <= b.east) return true;
  return false;
}

bool usable(const PendingEntry& e) {
  return e.latitude && e.longitude && std::isfinite(*e.latitude) && std::isfinite(*e.longitude) &&
         std::fabs(*e.latitude) <= 90 && std::fabs(*e.longitude) <= 180 && e.country == "US" &&
         allOf(e.zip, 5, '0', '9') && allOf(e.state, 2, 'A', 'Z') && e.city.size() <= 255 &&
         zipcode_data::isCleanText(e.city) && !isMilitaryPostOffice(e.state) &&
         liesInTheUsOrATerritory(*e.latitude, *e.longitude);
}

class ZipCodeSax final : public nlohmann::json_sax<nlohmann::json> {
 public:
  explicit ZipCodeSax(ZipCodeSource& out) : out_(out) {}

  bool null() override { return true; }
  bool boolean(bool) override { return true; }
  bool number_integer(number_integer_t v) override { return number(static_cast<double>(v)); }
  bool number_unsigned(number_unsigned_t v) override { return number(static_cast<double>(v)); }
  bool number_float(number_float_t v, const string_t&) override { return number(v); }
  bool string(string_t& v) override {
    if (depth_ != 2) return true;
    if (key_ == "zip")
      pending_.zip = v;
    else if (key_ == "city")
      pending_.city = v;
    else if (key_ == "state")
      pending_.state = v;
    else if (key_ == "country")
      pending_.country = v;
    return true;
  }
  bool binary(binary_t&) override { return true; }
  bool start_object(std::size_t) override {
    if (++depth_ == 2) pending_ = PendingEntry{};
    return true;
  }
  bool key(string_t& k) override {
    if (depth_ == 2) key_ = k;
    return true;
  }
  bool end_object() override {
    if (depth_-- != 2) return true;
    if (!usable(pending_)) {
      ++out_.skipped;
      return true;
    }
    out_.entries.push_back(ZipCodeEntry{std::move(pending_.zip), std::move(pending_.city), std::move(pending_.state),
                                        *pending_.latitude, *pending_.longitude});
    return true;
  }
  bool start_array(std::size_t) override {
    ++depth_;
    return true;
  }
  bool end_array() override {
    --depth_;
    return true;
  }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override { return false; }

 private:
  bool number(double v) {
    if (depth_ != 2) return true;
    if (key_ == "latitude")
      pending_.latitude = v;
    else if (key_ == "longitude")
      pending_.longitude = v;
    return true;
  }

  ZipCodeSource& out_;
  int depth_ = 0;
  std::string key_;
  PendingEntry pending_;
};

}  // namespace

Result<ZipCodeSource> parseZipCodeSource(std::string_view text) {
  const auto marker = text.find(kCodesMarker);
  const auto open = marker == std::string_view::npos ? marker : text.find('{', marker);
  if (open == std::string_view::npos) return fail(std::string("no ZIP-code table (exports.codes) in the text"));
  ZipCodeSource source;
  ZipCodeSax sax(source);
  // Not strict: the table is followed by more of the module's text.
  if (!nlohmann::json::sax_parse(text.substr(open), &sax, nlohmann::json::input_format_t::json, false))
    return fail(std::string("the ZIP-code table does not parse"));
  if (source.entries.empty()) return fail(std::string("the ZIP-code table holds no usable ZIP code"));
  return source;
}

}  // namespace murro
