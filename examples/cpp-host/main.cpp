// A host app on Linux: the SDK runs on the real platform inside the sandbox
// directory it is given, starts, records its start, and stops.
#include <iostream>

#include "murropellik/Tavlo.h"

int main(int argc, char** argv) {
  if (argc != 2) {
    std::cerr << "usage: cpp-host SANDBOX\n";
    return 2;
  }
  if (auto refused = murro::Tavlo::useSandbox(argv[1])) {
    std::cerr << "cpp-host: " << *refused << "\n";
    return 1;
  }
  const int code = murro::Tavlo::start(nullptr, false);
  std::cout << "MurroPellik " << murro::Tavlo::sdkVersion() << " started with code " << code << " for user "
            << murro::Tavlo::userId() << std::endl;
  murro::Tavlo::stop();
  return code == 0 ? 0 : 1;
}
