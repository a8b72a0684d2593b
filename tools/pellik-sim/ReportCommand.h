#pragma once
// `pellik-sim report`: a run's summary and the objects read back from the
// bucket, rendered as one self-contained HTML page.
#include <string>

namespace pelliksim {

struct ReportOptions {
  std::string summary;  // the run's JSON summary (run --report)
  std::string objects;  // the bucket's objects, one file per key; empty for none
  std::string trace;    // the trace the run replayed; empty for none
  std::string atlas;    // the us-atlas package
  std::string out;      // where the page goes
};

// The process's exit code: 2 for inputs it cannot use, 1 when the page cannot
// be written.
int renderReport(const ReportOptions& options);

}  // namespace pelliksim
