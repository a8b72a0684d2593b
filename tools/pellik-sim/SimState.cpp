/*
 * Reads and writes the state the simulator keeps per sandbox, a JSON object in
 * .pellik-sim/state.json under the sandbox directory. loadState first removes temporary copies
 * left by a killed save. It returns a default SimState when the file is missing, and moves aside a
 * path that is not a regular file, cannot be read or is not a JSON object. Fields of the wrong
 * type are skipped one by one. saveState writes only the fields that hold a value, through the
 * platform's atomic file write, and only reports a failure on standard error, so a failed save
 * never stops the run.
 */
#include "SimState.h"

#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>

#include <nlohmann/json.hpp>

#include "TimeText.h"
#include "platform/PlistCodec.h"

namespace fs = std::filesystem;

namespace pelliksim {
namespace {

std::string statePath(const std::string& sandbox) { return sandbox + "/.pellik-sim/state.json"; }

// Moves a state file that cannot be read out of the way, so the run starts
// afresh instead of failing at every launch.
void setStateAside(const std::string& path, const std::string& why) {
  std::error_code ec;
  // Tries suffixes .corrupt-1 up to .corrupt-999 and takes the first free one, so earlier
  // set-aside files are never overwritten; symlink_status makes even a dangling symlink count as
  // taken.
  for (int n = 1; n < 1000; ++n) {
    const std::string aside = path + ".corrupt-" + std::to_string(n);
    if (fs::exists(fs::symlink_status(aside, ec))) continue;
    // A failed rename stops the search at once, leaving its error code for the message below.
    fs::rename(path, aside, ec);
    if (!ec) {
      std::cerr << "pellik-sim: " << path << " " << why << "; moved it to " << aside << " and start afresh\n";
      return;
    }
    break;
  }
  std::cerr << "pellik-sim: " << path << " " << why << " and cannot be moved aside (" << ec.message()
            << "); starting afresh without it\n";
}

}  // namespace

SimState loadState(const std::string& sandbox) {
  SimState state;
  const std::string path = statePath(sandbox);
  std::error_code ec;
  // Copies a killed run was writing: only the simulator writes here, and
  // this run has not begun to.
  for (const auto& entry : fs::directory_iterator(fs::path(path).parent_path(), ec))
    if (entry.path().filename().string().rfind("state.json.tmp-", 0) == 0) fs::remove(entry.path(), ec);
  // symlink_status does not follow a link, so a symlink at the state path is set aside as "not a
  // file" rather than read through.
  const auto status = fs::symlink_status(path, ec);
  if (!fs::exists(status)) return state;
  if (!fs::is_regular_file(status)) {
    setStateAside(path, "is not a file");
    return state;
  }
  std::string text;
  try {
    std::ifstream in(path, std::ios::binary);
    // Only badbit throws, so a read error goes to the catch below while end of file stays an
    // ordinary stop.
    in.exceptions(std::ios::badbit);
    text.assign(std::istreambuf_iterator<char>(in), {});
  } catch (const std::exception&) {
    setStateAside(path, "cannot be read");
    return state;
  }
  // With exceptions turned off, malformed text gives a discarded value instead of throwing.
  auto json = nlohmann::json::parse(text, nullptr, false);
  if (json.is_discarded() || !json.is_object()) {
    setStateAside(path, "is not a JSON object");
    return state;
  }
  // A last_end that does not parse as ISO 8601 leaves lastEnd empty, and the next run starts
  // without a saved clock.
  if (json.contains("last_end") && json["last_end"].is_string())
    state.lastEnd = parseIso8601(json["last_end"].get<std::string>());
  if (json.contains("runs") && json["runs"].is_number_integer()) state.runs = json["runs"].get<int>();
  if (json.contains("shift_weeks") && json["shift_weeks"].is_number_integer()) {
    const auto weeks = json["shift_weeks"].get<std::int64_t>();
    if (std::llabs(weeks) < 100000) state.shiftWeeks = weeks;  // beyond that it is no week shift of a trace
  }
  if (json.contains("time_zone") && json["time_zone"].is_string())
    state.timeZone = json["time_zone"].get<std::string>();
  return state;
}

void saveState(const std::string& sandbox, const SimState& state) {
  fs::create_directories(fs::path(statePath(sandbox)).parent_path());
  // runs is always written; a shiftWeeks of zero is still written, since only an empty optional is
  // left out.
  nlohmann::json json{{"runs", state.runs}};
  if (state.lastEnd) json["last_end"] = iso8601(*state.lastEnd);
  if (state.shiftWeeks) json["shift_weeks"] = *state.shiftWeeks;
  if (!state.timeZone.empty()) json["time_zone"] = state.timeZone;
  const std::string text = json.dump(2) + "\n";
  auto written =
      murro::writeFileAtomically(*murro::posixFileSystem(), statePath(sandbox), murro::Bytes(text.begin(), text.end()));
  if (!written) std::cerr << "pellik-sim: cannot save the run's state: " << written.error() << "\n";
}

}  // namespace pelliksim
