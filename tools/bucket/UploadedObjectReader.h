#pragma once
// Reads back what the uploader put in the bucket: each object is one or more
// gzip members whose inflated bytes are event lines. The data team, the
// simulator's report and the tests all check uploads through this one reader.
//
// An object may hold damage: a file cut short or overwritten before it was
// sent, or bytes spoiled since. The reader keeps what is intact - every
// member that inflates whole, and the whole lines of a member cut short -
// and counts what it could not read, rather than giving up on the object.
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
  // Members that began with a gzip header but did not inflate whole (cut
  // short, corrupt, or failing their CRC-32 or length).
  std::size_t damagedMembers = 0;
  // Bytes outside every intact member: those of damaged members (whatever
  // lines a cut-short one still gave) and bytes that were no gzip at all.
  std::size_t unreadableBytes = 0;
  std::string error;  // what was wrong where the object was first damaged; empty when it was not
};

// `limit` bounds the bytes the object may inflate to: beyond it the rest of
// the object counts as unreadable.
UploadedObject decodeUploadedObject(std::string key, std::string_view compressed,
                                    std::size_t limit = std::size_t{1} << 30);

}  // namespace murro
