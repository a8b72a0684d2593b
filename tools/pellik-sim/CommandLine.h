#pragma once
// The simulator's command line: which command it runs, with what options.
#include <string>
#include <variant>

#include "BucketCommand.h"
#include "FleetCommand.h"
#include "NmeaCommand.h"
#include "ReportCommand.h"
#include "RunCommand.h"
#include "VerifyCommand.h"

namespace pelliksim {

struct CommandLine {
  enum class Command { run, stays, nmea, inspect, report, bucket, verify, fleet };
  Command command = Command::run;
  RunOptions run;  // its stay-point settings are also those of stays
  std::string staysTrace;
  int staysRestingCheckMinutes = 0;  // 0: every fix
  NmeaOptions nmea;
  std::string inspectSandbox;
  bool inspectJson = false;
  std::string inspectAppId;
  ReportOptions report;
  BucketOptions bucket;
  VerifyOptions verify;
  FleetOptions fleet;
};

// The command `argv` names, or the process's exit code when there is none to
// run: help was asked for, or the arguments are wrong (and CLI11 has said so).
std::variant<CommandLine, int> parseCommandLine(int argc, char** argv);

}  // namespace pelliksim
