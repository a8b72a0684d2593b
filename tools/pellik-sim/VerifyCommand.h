#pragma once
// `pellik-sim verify`: the host's end-to-end data check
// (TavloTesting::verifyDataCollection) run in a sandbox against the
// deployment's services, confirmed by listing the bucket.
#include <string>

namespace pelliksim {

struct VerifyOptions {
  std::string sandbox;
  std::string deployment;
};

// 0 when the verification object reached the bucket; 1, with one line saying
// which step failed (configuration, visit, annotation, upload), otherwise;
// 2 for options it cannot use.
int verify(const VerifyOptions& options);

}  // namespace pelliksim
