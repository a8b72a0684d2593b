// A host app on Linux: the SDK runs on the real platform inside the sandbox
// directory it is given.
//
//   cpp-host SANDBOX                 starts (or restores), says so, and shuts down
//   cpp-host SANDBOX DEPLOYMENT      collects (fixes from GeoClue or gpsd,
//                                    visits, pulls, uploads) until SIGINT or
//                                    SIGTERM, then shuts down
//
// A shutdown, unlike Tavlo::stop (the user's "stop collecting"), leaves the
// SDK started: the next launch restores it.
#include <signal.h>

#include <chrono>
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
  const bool restoring = murro::Tavlo::sdkStarted();
  const int code = restoring ? murro::Tavlo::restore(nullptr, false) : murro::Tavlo::start(nullptr, false);
  std::cout << "MurroPellik " << murro::Tavlo::sdkVersion() << (restoring ? " restored" : " started") << " with code "
            << code << " for user " << murro::Tavlo::userId() << std::endl;
  if (argc == 3 && code == 0) {
    int signal = 0;
    sigwait(&stop, &signal);
    std::cout << "shutting down" << std::endl;
  }
  murro::Tavlo::shutdown(std::chrono::seconds(20));
  return code == 0 ? 0 : 1;
}
