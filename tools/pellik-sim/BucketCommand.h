#pragma once
// `pellik-sim bucket`: lists and decodes the objects the SDK uploaded, read
// from the deployment's bucket or from a directory they were saved in.
#include <optional>
#include <string>

namespace pelliksim {

struct BucketOptions {
  std::string objects;     // a directory of the bucket's objects, one file per key
  std::string deployment;  // or the deployment settings naming the bucket,
  std::string sandbox;     // with the sandbox whose configuration holds its keys
  std::string download;    // where to save what is fetched; empty for nowhere
  bool json = false;       // one JSON document instead of text
};

// The process's exit code: 2 for options it cannot use, 1 when the bucket
// cannot be listed or an object cannot be fetched or saved.
int bucket(const BucketOptions& options);

// Saves an object fetched from the bucket under `directory` at its key; none
// when it did, else what to tell the user: a key that would leave the
// directory or names no file there, or a write that failed.
std::optional<std::string> saveBucketObject(const std::string& directory, const std::string& key,
                                            const std::string& bytes);

}  // namespace pelliksim
