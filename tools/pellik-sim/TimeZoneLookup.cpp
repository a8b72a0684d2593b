#include "TimeZoneLookup.h"

#include <algorithm>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "platform/posix/InstalledData.h"

using murro::fail;
namespace fs = std::filesystem;

namespace pelliksim {
namespace {

// A node is two characters from '#'; their 56 * 56 values are split between
// inner nodes (below) and zones (the last as many values as there are names).
constexpr char kLowest = '#';
constexpr char kHighest = 'Z';
constexpr std::uint32_t kNodeValues = 56 * 56;
// The tree starts with a grid of 7.5-degree cells, row 0 at the north pole,
// column 0 at longitude -180.
constexpr std::size_t kTopRows = 24;
constexpr std::size_t kTopColumns = 48;
constexpr std::size_t kTopNodes = kTopRows * kTopColumns;
constexpr std::size_t kMaxZoneName = 64;

// Where the four children of an inner node start. The script keeps a running
// sum V along the path (V += value + 1, from -1) and finds the children of
// the node it just read at node 4V + 1152 (character 8V + 2304). A node below
// the top grid therefore sits in the block of the V before it, so its own
// position gives that V back: the tree can be checked node by node, and the
// walk needs no running sum of its own.
std::size_t firstChild(std::size_t node, std::uint32_t value) {
  const std::size_t vBeforePlusOne = node < kTopNodes ? 0 : (node - kTopNodes) / 4 + 1;
  return 4 * (vBeforePlusOne + value) + kTopNodes;
}

bool isZoneNameCharacter(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '/' || c == '_' ||
         c == '-' || c == '+';
}

// "Etc/GMT" and "Etc/GMT+5", "Etc/GMT-12", ...: the zones the data gives the
// open sea.
bool isNautical(std::string_view name) {
  constexpr std::string_view kGmt = "Etc/GMT";
  if (name.substr(0, kGmt.size()) != kGmt) return false;
  const std::string_view offset = name.substr(kGmt.size());
  if (offset.empty()) return true;
  if (offset.size() < 2 || offset.size() > 3 || (offset[0] != '+' && offset[0] != '-')) return false;
  return std::all_of(offset.begin() + 1, offset.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string atOffset(std::size_t offset) { return " (at offset " + std::to_string(offset) + ")"; }

// The script's zone list: `["Name","Name",...]` from `open`, nothing else
// between the quotes and brackets.
murro::Result<std::vector<std::string>> readZoneNames(std::string_view text, std::size_t open) {
  std::vector<std::string> names;
  std::size_t pos = open + 1;
  while (true) {
    if (pos >= text.size() || text[pos] != '"') return fail("the zone names are not a list of strings" + atOffset(pos));
    const std::size_t close = text.find('"', pos + 1);
    if (close == std::string_view::npos) return fail("zone name " + std::to_string(names.size()) + " is not closed");
    const std::string_view name = text.substr(pos + 1, close - pos - 1);
    if (name.empty() || name.size() > kMaxZoneName || !std::all_of(name.begin(), name.end(), isZoneNameCharacter))
      return fail("zone name " + std::to_string(names.size()) + " is not a time zone name" + atOffset(pos));
    if (names.size() == kNodeValues) return fail("more than " + std::to_string(kNodeValues) + " zone names");
    names.emplace_back(name);
    pos = close + 1;
    if (pos >= text.size()) return fail(std::string("the zone names' list is not closed"));
    if (text[pos] == ']') return names;
    if (text[pos] != ',') return fail("the zone names are not a list of strings" + atOffset(pos));
    ++pos;
  }
}

}  // namespace

std::string TimeZoneLookup::installedDataPath() {
  const auto candidates = murro::installedDataFilePaths("tz.js");
  for (const auto& path : candidates) {
    std::error_code ec;
    if (std::filesystem::exists(path, ec)) return path;
  }
  return candidates.front();
}

murro::Result<TimeZoneLookup> TimeZoneLookup::load(const std::string& tzJsPath) {
  std::error_code ec;
  if (!fs::exists(tzJsPath, ec)) return fail(tzJsPath + ": no such file");
  if (!fs::is_regular_file(tzJsPath, ec)) return fail(tzJsPath + ": not a regular file");
  const auto size = fs::file_size(tzJsPath, ec);
  if (ec) return fail(tzJsPath + ": " + ec.message());
  if (size > kMaxFileBytes) return fail(tzJsPath + ": larger than " + std::to_string(kMaxFileBytes) + " bytes");
  std::ifstream in(tzJsPath, std::ios::binary);
  std::string text(static_cast<std::size_t>(size), '\0');
  if (!in.read(text.data(), static_cast<std::streamsize>(text.size()))) return fail(tzJsPath + ": cannot be read");
  auto lookup = parse(text);
  if (!lookup) return fail(tzJsPath + ": " + lookup.error());
  return lookup;
}

murro::Result<TimeZoneLookup> TimeZoneLookup::parse(std::string_view text) {
  const std::size_t treeOpen = text.find('"');
  if (treeOpen == std::string_view::npos) return fail(std::string("no string literal holding the zone tree"));
  const std::size_t treeClose = text.find('"', treeOpen + 1);
  if (treeClose == std::string_view::npos) return fail(std::string("the zone tree's string is not closed"));
  const std::string_view tree = text.substr(treeOpen + 1, treeClose - treeOpen - 1);
  for (std::size_t i = 0; i < tree.size(); ++i)
    if (tree[i] < kLowest || tree[i] > kHighest)
      return fail("the zone tree has a character outside '#'..'Z'" + atOffset(treeOpen + 1 + i));
  if (tree.size() % 2 != 0) return fail(std::string("the zone tree has an odd number of characters"));
  if (tree.size() / 2 < kTopNodes)
    return fail("the zone tree holds " + std::to_string(tree.size() / 2) + " nodes, fewer than the " +
                std::to_string(kTopNodes) + " of its top grid");

  const std::size_t listOpen = text.find("[\"", treeClose + 1);
  if (listOpen == std::string_view::npos) return fail(std::string("no list of zone names after the zone tree"));
  auto names = readZoneNames(text, listOpen);
  if (!names) return fail(names.error());

  TimeZoneLookup lookup;
  lookup.zones_ = std::move(names).value();
  lookup.firstZone_ = kNodeValues - static_cast<std::uint32_t>(lookup.zones_.size());
  for (const auto& zone : lookup.zones_) lookup.nautical_.push_back(isNautical(zone));
  const std::size_t count = tree.size() / 2;
  lookup.nodes_.reserve(count);
  for (std::size_t i = 0; i < count; ++i)
    lookup.nodes_.push_back(static_cast<std::uint16_t>(56 * (tree[2 * i] - kLowest) + (tree[2 * i + 1] - kLowest)));

  // How many levels lie below each node, children always coming after their
  // parent, so one pass from the end settles every node; a node whose
  // children would lie past the end, or too deep, passes that on upwards.
  constexpr std::uint8_t kPastEnd = 255, kTooDeep = 254;
  static_assert(kMaxDepth < kTooDeep);
  std::vector<std::uint8_t> depthBelow(count, 0);
  for (std::size_t node = count; node-- > 0;) {
    const std::uint32_t value = lookup.nodes_[node];
    if (value >= lookup.firstZone_) continue;
    const std::size_t first = firstChild(node, value);
    if (first + 4 > count) {
      depthBelow[node] = kPastEnd;
      continue;
    }
    const std::uint8_t deepest = *std::max_element(depthBelow.begin() + first, depthBelow.begin() + first + 4);
    if (deepest >= kTooDeep)
      depthBelow[node] = deepest;
    else if (deepest + 1 > kMaxDepth)
      depthBelow[node] = kTooDeep;
    else
      depthBelow[node] = static_cast<std::uint8_t>(deepest + 1);
  }
  for (std::size_t node = 0; node < kTopNodes; ++node) {
    if (depthBelow[node] <= kMaxDepth) continue;
    std::ostringstream cell;
    cell << "the zone tree's cell from latitude " << 90 - 7.5 * static_cast<double>(node / kTopColumns)
         << ", longitude " << -180 + 7.5 * static_cast<double>(node % kTopColumns);
    if (depthBelow[node] == kPastEnd) return fail(cell.str() + " leads past the tree's end");
    return fail(cell.str() + " is more than " + std::to_string(kMaxDepth) + " levels deep");
  }
  return lookup;
}

std::optional<std::string> TimeZoneLookup::zoneAt(double latitude, double longitude) const {
  // Where the script throws (NaN fails every comparison), and the pole, to
  // which it answers "Etc/GMT".
  if (!(latitude >= -90 && latitude < 90 && longitude >= -180 && longitude <= 180)) return std::nullopt;
  // The script's arithmetic to the bit. Dividing by one step above 360 and
  // 180 keeps longitude 180 in the last column and latitude -90 in the last
  // row. Each level takes the next bit of both fractions; the script's
  // "% 2" changes nothing, the doubled fraction being below 2.
  double x = 48 * (180 + longitude) / 360.00000000000006;
  double y = 24 * (90 - latitude) / 180.00000000000003;
  auto column = static_cast<std::size_t>(x);
  auto row = static_cast<std::size_t>(y);
  std::size_t node = row * kTopColumns + column;
  for (int depth = 0; nodes_[node] < firstZone_; ++depth) {
    if (depth == kMaxDepth) return std::nullopt;  // parse() refused such trees
    x = 2 * (x - static_cast<double>(column));
    y = 2 * (y - static_cast<double>(row));
    column = static_cast<std::size_t>(x);
    row = static_cast<std::size_t>(y);
    node = firstChild(node, nodes_[node]) + 2 * row + column;
  }
  const std::size_t zone = nodes_[node] - firstZone_;
  if (nautical_[zone]) return std::nullopt;
  return zones_[zone];
}

}  // namespace pelliksim
