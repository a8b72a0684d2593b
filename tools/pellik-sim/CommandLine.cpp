/*
 * Builds the CLI11 parser for pellik-sim's subcommands, binding each option straight into one
 * CommandLine value, then parses argv and records which subcommand ran. Some settings are shared:
 * run and stays both write the stay radius into line.run.stay and the stay minutes into one local,
 * which becomes line.run.stay.minimumStay only after parsing. Defaults the help should show, such
 * as the tz data path, atlas directory, generator and query command, are assigned before their
 * options are added, so capture_default_str prints them. When parsing stops early, for help or an
 * error, an exit code is returned instead.
 */
#include "CommandLine.h"

#include <CLI/CLI.hpp>

#include <chrono>
#include <cmath>
#include <cstdint>

#include "TimeZoneLookup.h"

namespace pelliksim {

std::variant<CommandLine, int> parseCommandLine(int argc, char** argv) {
  CLI::App app{"pellik-sim: the MurroPellikLib host simulator"};
  // Exactly one subcommand must be given; none, or two, is a parse error.
  app.require_subcommand(1);
  CommandLine line;
  // Set before --tz-data is added, so capture_default_str shows this path in help.
  line.run.tzData = TimeZoneLookup::installedDataPath();
  auto* runCommand = app.add_subcommand("run", "Start the SDK as a host app would and replay simulated days");
  runCommand->add_option("--sandbox", line.run.sandbox, "Host sandbox directory (created if needed)")->required();
  runCommand->add_option("--days", line.run.days,
                         "Simulated days to replay (default: 1, or with --trace the whole trace); a longer trace "
                         "stops there");
  auto* untilOption = runCommand->add_option(
      "--until", line.run.until,
      "Replay up to this instant instead of a number of days, e.g. to finish a run that was cut short");
  // --days and --until cannot be given together; each says where the replay ends.
  runCommand->get_option("--days")->excludes(untilOption);
  runCommand->add_option("--start", line.run.start,
                         "Virtual start instant, e.g. 2027-01-04T08:00:00Z (default: where the last run on this "
                         "sandbox ended, or 2027-01-04T08:00:00Z)");
  runCommand->add_option("--seed", line.run.seed, "Seed for everything random in the replay")->capture_default_str();
  runCommand->add_option("--shift-weeks", line.run.shiftWeeks,
                         "Move the trace by this many whole weeks (weekday and time of day kept); with --start, "
                         "which then says where the moved trace is replayed from");
  runCommand->add_option("--tz", line.run.timeZone,
                         "The device's IANA time zone (America/Chicago); default: the zone of the trace's first "
                         "fix, else the sandbox's last zone, else UTC");
  runCommand->add_option("--tz-data", line.run.tzData, "tz-lookup's tz.js, which finds a fix's time zone")
      ->capture_default_str();
  runCommand->add_option("--report", line.run.report, "Write the JSON summary here (default: standard output)");
  runCommand->add_option("--deployment", line.run.deployment,
                         "Deployment settings (JSON): service hosts, keys and identifiers; without it the SDK "
                         "sends nothing");
  runCommand->add_option("--trace", line.run.trace,
                         "Trace to replay: GPX 1.1 or the JSON-lines trace format (see docs/simulator.md); "
                         "without --days the whole trace is replayed");
  // Values outside 0 to 2^40 MiB are refused at parse time.
  runCommand
      ->add_option("--free-space-mb", line.run.freeSpaceMb,
                   "Pretend the sandbox's disk has only this many MiB free, to see what the SDK does when it is "
                   "nearly full (default: what the file system says)")
      ->check(CLI::Range(std::uint64_t{0}, std::uint64_t{1} << 40));
  // The leading ! makes CLI11 store false into notifications when --no-notifications is given.
  runCommand->add_flag("!--no-notifications", line.run.notifications,
                       "Start the SDK without survey notifications (default: with them)");
  // IsMember refuses any answer but the three listed.
  runCommand
      ->add_option("--notification-permission", line.run.notificationPermission,
                   "What the simulated user answers when the SDK asks to show notifications")
      ->check(CLI::IsMember({"granted", "denied", "undetermined"}))
      ->capture_default_str();
  runCommand
      ->add_option("--tap-probability", line.run.tapProbability,
                   "Chance that the simulated user taps a shown survey notification (seeded)")
      ->check(CLI::Range(0.0, 1.0))
      ->capture_default_str();
  runCommand
      ->add_option("--tap-minutes", line.run.tapMinutes,
                   "Mean minutes between a notification being shown and the user's tap (seeded)")
      ->check(CLI::Range(0.0, 100000.0))
      ->capture_default_str();
  // A local rather than a field: run and stays both bind --stay-minutes to it, and it is turned
  // into seconds only after parsing, starting from 5.
  double stayMinutes = 5;
  runCommand
      ->add_option("--stay-radius", line.run.stay.radiusMetres,
                   "Stay-point detector (traces without visits): radius in metres a stay keeps to")
      ->capture_default_str();
  runCommand
      ->add_option("--stay-minutes", stayMinutes,
                   "Stay-point detector: minutes within the radius before an arrival is reported")
      ->capture_default_str();

  auto* staysCommand = app.add_subcommand(
      "stays", "Print the visits the stay-point detector finds in a trace, as JSON lines of the trace format");
  staysCommand->add_option("--trace", line.staysTrace, "Trace to read")->required();
  // The same field as run's --stay-radius, so stays reads its radius from line.run.stay as well.
  staysCommand->add_option("--stay-radius", line.run.stay.radiusMetres, "Radius in metres")->capture_default_str();
  staysCommand->add_option("--stay-minutes", stayMinutes, "Minutes before an arrival")->capture_default_str();
  // The parser refuses values outside 1 to 60 minutes.
  staysCommand
      ->add_option("--resting-check-minutes", line.staysRestingCheckMinutes,
                   "Replay the fixes as a receiver resting during stays delivers them, checking every N minutes "
                   "(1-60), and compare on standard error with every fix")
      ->check(CLI::Range(1, 60));
  auto* nmeaCommand = app.add_subcommand(
      "nmea",
      "Write a trace's fixes as NMEA 0183 ($GPRMC, $GPGGA) to standard output, for gpsd's gpsfake or "
      "GeoClue's NMEA source");
  nmeaCommand->add_option("--trace", line.nmea.trace, "Trace to read: GPX or the JSON-lines trace format")->required();
  nmeaCommand->add_option("--start", line.nmea.start,
                          "Move every time so that the first fix lies at this instant, e.g. 2027-01-04T08:00:00Z "
                          "(default: the fixes' own times, which must lie in 2017..2079)");
  auto* inspectCommand =
      app.add_subcommand("inspect", "Show what the SDK holds in a host sandbox, without starting it");
  // Unlike run, which may create its sandbox, inspect refuses a path that is not an existing
  // directory.
  inspectCommand->add_option("--sandbox", line.inspectSandbox, "Host sandbox directory")
      ->required()
      ->check(CLI::ExistingDirectory);
  inspectCommand->add_flag("--json", line.inspectJson, "Print one JSON document instead of text");
  inspectCommand->add_option("--app-id", line.inspectAppId,
                             "The app whose defaults to read (default: Info.plist's, else the sandbox's only "
                             "defaults file), for a host that names its app through the API");
  auto* reportCommand = app.add_subcommand(
      "report", "Render a run's summary and the objects read back from the bucket as one self-contained HTML page");
  reportCommand->add_option("--summary", line.report.summary, "The run's JSON summary (run --report)")
      ->required()
      ->check(CLI::ExistingFile);
  reportCommand->add_option("--objects", line.report.objects, "Directory of the bucket's objects, one file per key")
      ->check(CLI::ExistingDirectory);
  reportCommand->add_option("--out", line.report.out, "Where to write the page")->required();
  reportCommand->add_option("--trace", line.report.trace, "The trace the run replayed, drawn as the raw path");
  // Assigned before the option is added, so help shows this directory as the default.
  line.report.atlas = MURRO_US_ATLAS_DIR;
  reportCommand
      ->add_option("--atlas", line.report.atlas,
                   "The us-atlas package (its counties-10m.json) whose state and county outlines lie beneath the maps")
      ->capture_default_str();

  auto* bucketCommand = app.add_subcommand(
      "bucket", "List and decode the uploaded objects: from the deployment's bucket, or a directory of objects");
  auto* fromDirectory =
      bucketCommand->add_option("--objects", line.bucket.objects, "Directory of the bucket's objects, one file per key")
          ->check(CLI::ExistingDirectory);
  auto* fromBucket = bucketCommand->add_option("--deployment", line.bucket.deployment,
                                               "Deployment settings naming the bucket (JSON, as for run)");
  // The objects come either from a directory or from the bucket, never both.
  fromDirectory->excludes(fromBucket);
  // --sandbox and --download are accepted only together with --deployment, since they concern
  // fetching from the bucket.
  bucketCommand
      ->add_option("--sandbox", line.bucket.sandbox,
                   "Host sandbox whose held configuration carries the storage keys (with --deployment)")
      ->check(CLI::ExistingDirectory)
      ->needs(fromBucket);
  bucketCommand
      ->add_option("--download", line.bucket.download, "Also save every object here under its key (with --deployment)")
      ->needs(fromBucket);
  bucketCommand->add_flag("--json", line.bucket.json, "Print one JSON document instead of text");
  auto* verifyCommand = app.add_subcommand(
      "verify", "Run the host's end-to-end data check in a sandbox and confirm the object reached the bucket");
  verifyCommand->add_option("--sandbox", line.verify.sandbox, "Host sandbox directory (created if needed)")->required();
  verifyCommand->add_option("--deployment", line.verify.deployment, "Deployment settings (JSON, as for run)")
      ->required()
      ->check(CLI::ExistingFile);
  auto* fleetCommand =
      app.add_subcommand("fleet", "Run many simulated users into one bucket, with faults, and reconcile every event");
  fleetCommand->add_option("--users", line.fleet.users, "Simulated users, each its own SDK process")
      ->capture_default_str();
  fleetCommand->add_option("--days", line.fleet.days, "Simulated days per user")->capture_default_str();
  fleetCommand->add_option("--out", line.fleet.out, "Directory for the users' sandboxes, traces and the report")
      ->required();
  fleetCommand->add_option("--deployment", line.fleet.deployment, "Deployment settings (JSON, as for run)")
      ->check(CLI::ExistingFile);
  fleetCommand->add_option("--jobs", line.fleet.jobs, "Users run at once")->capture_default_str();
  fleetCommand->add_option("--seed", line.fleet.seed, "Seed of the population and its traces")->capture_default_str();
  fleetCommand
      ->add_option("--traces", line.fleet.traces,
                   "A directory of GPX / JSON-lines traces, handed to the users in turn (default: generated)")
      ->check(CLI::ExistingDirectory);
  line.fleet.generator = MURRO_TRACE_GENERATOR;
  fleetCommand->add_option("--generator", line.fleet.generator, "The sample-trace generator")->capture_default_str();
  // Repeatable: each occurrence appends one KIND:FROM-TO text to faultTexts, kept unparsed here.
  fleetCommand->add_option("--fault", line.fleet.faultTexts,
                           "KIND:FROM-TO, a service down from hour FROM to hour TO of the run (gateway, osd, "
                           "services); repeatable");
  fleetCommand->add_option("--fault-command", line.fleet.faultCommand,
                           "Run as `COMMAND KIND down|up` at each fault's start and end");
  line.fleet.queryCommand = MURRO_BUCKET_QUERY;
  fleetCommand
      ->add_option("--query-command", line.fleet.queryCommand,
                   "Run as `COMMAND --objects DIR --json` over the downloaded bucket; its tables go on the fleet "
                   "page (empty: none)")
      ->capture_default_str();
  fleetCommand->add_flag("--notifications", line.fleet.notifications,
                         "Start every user's SDK with survey notifications");
  // On --help or a parse error, CLI11_PARSE returns CLI11's exit code from this function, which is
  // why the result can be an int; nothing below then runs.
  CLI11_PARSE(app, argc, argv);
  // Records whether the user gave the stay options, which the fields alone cannot tell from their
  // defaults; only run's options are counted, not those of stays.
  line.run.stayRadiusGiven = runCommand->count("--stay-radius") > 0;
  // The minutes then become whole seconds, for example 2.5 minutes to 150 seconds.
  line.run.stayMinutesGiven = runCommand->count("--stay-minutes") > 0;
  // Out-of-range minutes become zero, which run() refuses with a clear message.
  line.run.stay.minimumStay =
      std::chrono::seconds(stayMinutes > 0 && stayMinutes < 1e7 ? std::llround(stayMinutes * 60) : 0);
  // When run is the subcommand, no branch matches and line.command keeps the value CommandLine
  // starts with.
  if (*fleetCommand)
    line.command = CommandLine::Command::fleet;
  else if (*verifyCommand)
    line.command = CommandLine::Command::verify;
  else if (*reportCommand)
    line.command = CommandLine::Command::report;
  else if (*bucketCommand)
    line.command = CommandLine::Command::bucket;
  else if (*inspectCommand)
    line.command = CommandLine::Command::inspect;
  else if (staysCommand->parsed())
    line.command = CommandLine::Command::stays;
  else if (nmeaCommand->parsed())
    line.command = CommandLine::Command::nmea;
  return line;
}

}  // namespace pelliksim
