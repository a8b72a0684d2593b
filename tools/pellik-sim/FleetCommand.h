#pragma once
// `pellik-sim fleet`: many simulated users, each its own SDK process with its
// own sandbox, trace and seed, writing into one bucket; faults switched on
// and off at chosen simulated hours; then every object read back and every
// event id reconciled against what each user recorded.
#include <string>
#include <variant>
#include <vector>

namespace pelliksim {

// A service down for a stretch of simulated time, in hours from the fleet's
// start: kind "gateway", "osd" or "services" (what the fault command knows).
struct FleetFault {
  std::string kind;
  double fromHour = 0;
  double toHour = 0;
};

struct FleetOptions {
  int users = 3;
  int days = 1;
  std::string out;
  std::string deployment;  // without it the users send nothing
  int jobs = 2;
  unsigned seed = 1;
  std::string traces;                   // a directory of GPX / JSON-lines traces; empty: generate them
  std::string generator;                // the sample-trace generator
  std::vector<std::string> faultTexts;  // KIND:FROM-TO, hours from the start
  std::string faultCommand;             // run as `COMMAND KIND down|up` at each fault's ends
  std::string queryCommand;             // run as `COMMAND --objects DIR --json` over the downloaded bucket
  bool notifications = false;           // survey notifications in every user's host
};

// "gateway:24-30" and the like; an error text for anything else.
std::variant<FleetFault, std::string> parseFleetFault(const std::string& text);

// The process's exit code: 2 for options it cannot use, 1 when a user's run,
// a fault switch or the reconciliation failed, 130 when interrupted (every
// child stopped, the sandboxes left as they are).
int fleet(const FleetOptions& options);

}  // namespace pelliksim
