// zipcode-data: makes the offline geocoder's data file from the ZIP-code
// table of the npm package "zipcodes" (lib/codes.js). The build runs it; the
// file it writes is read back with the SDK's own reader, and every ZIP code
// looked up at its own centroid, before it is kept.
#include <CLI/CLI.hpp>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iostream>
#include <iterator>
#include <optional>

#include "ZipCodeDataWriter.h"
#include "ZipCodeSource.h"
#include "platform/posix/ZipCodeData.h"

namespace fs = std::filesystem;

namespace {

int failed(const std::string& message) {
  std::cerr << "zipcode-data: " << message << "\n";
  return 1;
}

// Each ZIP code must come back at its own centroid: itself, or a lower code
// that shares the centroid.
std::optional<std::string> lookUpEveryEntry(const murro::ZipCodeData& data,
                                            const std::vector<murro::ZipCodeEntry>& entries) {
  for (const auto& e : entries) {
    const auto match = data.nearest(e.latitude, e.longitude);
    if (match.distanceMetres > 1 || match.zip > e.zip || (match.zip == e.zip && match.city != e.city))
      return "ZIP code " + e.zip + " comes back as " + match.zip + " at " + std::to_string(match.distanceMetres) + " m";
  }
  return std::nullopt;
}

}  // namespace

int main(int argc, char** argv) {
  CLI::App app{"zipcode-data: make the offline geocoder's data file from the zipcodes package"};
  std::string input, output;
  app.add_option("--input", input, "The package's lib/codes.js")->required()->check(CLI::ExistingFile);
  app.add_option("--output", output, "The data file to write (replaced whole)")->required();
  CLI11_PARSE(app, argc, argv);

  std::ifstream in(input, std::ios::binary);
  const std::string text(std::istreambuf_iterator<char>(in), {});
  if (!in.good() && !in.eof()) return failed("cannot read " + input);
  auto source = murro::parseZipCodeSource(text);
  if (!source) return failed(input + ": " + source.error());
  auto bytes = murro::writeZipCodeData(source.value().entries);
  if (!bytes) return failed(bytes.error());
  auto data = murro::ZipCodeData::parse(bytes.value());
  if (!data) return failed("the file written does not read back: " + data.error());
  if (auto wrong = lookUpEveryEntry(data.value(), source.value().entries)) return failed(*wrong);

  // Replaced whole, so an interrupted build never leaves half a file behind.
  const fs::path target(output);
  std::error_code ec;
  if (target.has_parent_path()) fs::create_directories(target.parent_path(), ec);
  const std::string temporary = output + ".tmp";
  {
    std::ofstream out(temporary, std::ios::binary | std::ios::trunc);
    out.write(bytes.value().data(), static_cast<std::streamsize>(bytes.value().size()));
    out.close();
    if (!out) return failed("cannot write " + temporary);
  }
  fs::rename(temporary, target, ec);
  if (ec) return failed("cannot move " + temporary + " to " + output + ": " + ec.message());
  std::cout << "zipcode-data: " << data.value().size() << " ZIP codes (" << source.value().skipped << " left out), "
            << bytes.value().size() << " bytes from " << text.size() << " -> " << output << "\n";
  return 0;
}
