/*
 * Builds the report's inputs from the optional trace (location fixes only, with Unix-second
 * times), the JSON summary, the optional objects directory and the atlas. It then renders one HTML
 * page and writes it. Unusable inputs return 2, and so does a summary value of the wrong type
 * found during rendering. A failed write returns 1. A missing atlas only warns.
 */
#include "ReportCommand.h"

#include <fstream>
#include <iostream>
#include <variant>

#include <nlohmann/json.hpp>

#include "BaseLayer.h"
#include "HtmlReport.h"
#include "ObjectsDirectory.h"
#include "OutputFile.h"
#include "platform/sim/Trace.h"

namespace pelliksim {

int renderReport(const ReportOptions& options) {
  ReportInputs inputs;
  if (!options.trace.empty()) {
    auto read = murro::readTraceFile(options.trace);
    if (!read) {
      std::cerr << "pellik-sim: --trace: " << read.error() << "\n";
      return 2;
    }
    for (const auto& sample : read.value().samples)
      if (const auto* fix = std::get_if<murro::LocationFix>(&sample.what))
        inputs.trace.push_back({fix->latitude, fix->longitude, murro::unixSeconds(fix->timestamp)});
  }
  std::ifstream in(options.summary);
  // With no callback and exceptions off, malformed or unreadable input yields a discarded value
  // rather than a throw, and is_object rejects it.
  inputs.summary = nlohmann::json::parse(in, nullptr, false);
  if (!inputs.summary.is_object()) {
    std::cerr << "pellik-sim: --summary " << options.summary << " is not a JSON object\n";
    return 2;
  }
  if (!options.objects.empty()) inputs.objects = readObjectsDirectory(options.objects);
  // Without outlines the page is still worth having: it says why they are missing.
  auto atlas = loadUsAtlas(options.atlas);
  if (atlas) {
    inputs.atlas = std::move(atlas).value();
  } else {
    inputs.atlasProblem = atlas.error();
    std::cerr << "pellik-sim: warning: --atlas: " << atlas.error() << "; the maps have no state or county outlines\n";
  }
  std::string page;
  try {
    // Rendering reads the summary's fields by type and throws a JSON exception when one has the
    // wrong type.
    page = renderHtmlReport(inputs);
  } catch (const nlohmann::json::exception& e) {
    std::cerr << "pellik-sim: --summary " << options.summary << ": a value of the wrong type (" << e.what() << ")\n";
    return 2;
  }
  // writeOutputFile returns a message only on failure.
  if (auto failed = writeOutputFile(options.out, page)) {
    std::cerr << "pellik-sim: cannot write the page " << options.out << ": " << *failed << "\n";
    return 1;
  }
  return 0;
}

}  // namespace pelliksim
