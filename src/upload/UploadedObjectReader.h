#pragma once
// Reads back what the uploader put in the bucket: each object is one or more
// gzip members whose inflated bytes are event lines. The data team, the
// simulator's report and the tests all check uploads through this one reader.
#include <cstddef>
#include <nlohmann/json.hpp>
#include <string>
#include <string_view>
#include <vector>


namespace murro {

struct UploadedObject {
  std::string key;
  std::size_t bytes = 0;
  std::vector<nlohmann::json> events;  // each line that parsed as a JSON object
  std::size_t badLines = 0;            // lines that did not
  std::string error;                   // set when the object did not inflate
};

UploadedObject decodeUploadedObject(std::string key, std::string_view compressed);

}  // namespace murro
