// A host app on Linux: the SDK runs on the real platform inside the sandbox
// directory it is given.
//
//   cpp-host SANDBOX                 starts, says so, and stops
//   cpp-host SANDBOX DEPLOYMENT      collects (fixes from GeoClue or gpsd,
//                                    visits, pulls, uploads) until SIGINT or
//                                    SIGTERM, then stops
#include <signal.h>

#include <iostream>

#include "murropellik/Tavlo.h"

int main(int argc, char** argv) {
  if (argc != 2 && argc != 3) {
    std::cerr << "usage: cpp-host SANDBOX [DEPLOYMENT]\n";
    return 2;
  }
  // Taken by sigwait below; blocked before the SDK starts its threads, which
  // inherit the mask.
  sigset_t stop;
  sigemptyset(&stop);
  sigaddset(&stop, SIGINT);
  sigaddset(&stop, SIGTERM);
  pthread_sigmask(SIG_BLOCK, &stop, nullptr);

  if (auto refused = murro::Tavlo::useSandbox(argv[1], "com.example.cpp-host", "1.0")) {
    std::cerr << "cpp-host: " << *refused << "\n";
    return 1;
  }
  if (argc == 3) {
    if (auto refused = murro::Tavlo::useDeployment(argv[2])) {
      std::cerr << "cpp-host: " << *refused << "\n";
      return 1;
    }
  }
  const int code = murro::Tavlo::start(nullptr, false);
  std::cout << "MurroPellik " << murro::Tavlo::sdkVersion() << " started with code " << code << " for user "
            << murro::Tavlo::userId() << std::endl;
  if (argc == 3 && code == 0) {
    int signal = 0;
    sigwait(&stop, &signal);
    std::cout << "stopping" << std::endl;
  }
  murro::Tavlo::stop();
  return code == 0 ? 0 : 1;
}
