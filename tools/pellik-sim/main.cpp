// pellik-sim: replays a user's days against the SDK in virtual time, the way a
// host app would run it, and reports what the SDK did.
#include <exception>
#include <filesystem>
#include <iostream>
#include <variant>

#include "BucketCommand.h"
#include "CommandLine.h"
#include "FleetCommand.h"
#include "Inspect.h"
#include "NmeaCommand.h"
#include "ReportCommand.h"
#include "RunCommand.h"
#include "StaysCommand.h"
#include "VerifyCommand.h"

int main(int argc, char** argv) {
  auto parsed = pelliksim::parseCommandLine(argc, argv);
  if (const int* exitCode = std::get_if<int>(&parsed)) return *exitCode;
  const pelliksim::CommandLine& line = std::get<pelliksim::CommandLine>(parsed);
  using Command = pelliksim::CommandLine::Command;
  // Every command inside one guard: a bad path or an unreadable file given to
  // any of them ends with its message and status 1, never an abort.
  try {
    if (line.command == Command::report) return pelliksim::renderReport(line.report);
    if (line.command == Command::bucket) return pelliksim::bucket(line.bucket);
    if (line.command == Command::inspect) {
      const auto inspection = pelliksim::inspectSandbox(
          std::filesystem::canonical(line.inspectSandbox).string(),
          line.inspectAppId.empty() ? std::nullopt : std::optional<std::string>(line.inspectAppId));
      if (line.inspectJson)
        std::cout << inspection.dump(2) << "\n";
      else
        pelliksim::printInspection(inspection, std::cout);
      return 0;
    }
    if (line.command == Command::stays)
      return pelliksim::stays(line.staysTrace, line.run.stay, line.staysRestingCheckMinutes);
    if (line.command == Command::nmea) return pelliksim::nmea(line.nmea);
    if (line.command == Command::verify) return pelliksim::verify(line.verify);
    if (line.command == Command::fleet) return pelliksim::fleet(line.fleet);
    return pelliksim::run(line.run);
  } catch (const std::exception& e) {
    std::cerr << "pellik-sim: " << e.what() << "\n";
    return 1;
  }
}
