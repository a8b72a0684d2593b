// A minimal host app on the real (posix) platform: each run is one app
// process that performs the actions named on its command line, in order, and
// prints what the host can see afterwards as JSON. Tests run it several times
// on one sandbox to check what survives between processes.
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "murropellik/Tavlo.h"
#include "sdk/PellikSdk.h"

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: host_app SANDBOX [start|restore|stop|optout|optin|third-party=ID|surveys-off]...\n";
    return 2;
  }
  if (auto refused = murro::Tavlo::useSandbox(argv[1])) {
    std::cerr << "host_app: " << *refused << "\n";
    return 1;
  }
  nlohmann::json codes = nlohmann::json::array();
  for (int i = 2; i < argc; ++i) {
    const std::string action = argv[i];
    if (action == "start") {
      codes.push_back(murro::Tavlo::start(nullptr, false));
    } else if (action == "restore") {
      codes.push_back(murro::Tavlo::restore(nullptr, false));
    } else if (action == "stop") {
      murro::Tavlo::stop();
    } else if (action == "optout") {
      murro::Tavlo::userOptOut();
    } else if (action == "optin") {
      murro::Tavlo::userOptIn(nullptr, false);
    } else if (action.rfind("third-party=", 0) == 0) {
      try {
        murro::Tavlo::passThirdPartyUserId(action.substr(12));
      } catch (const murro::ThirdPartyUserIdError&) {
        codes.push_back("ThirdPartyUserIdExceedsMaxLength");
      }
    } else if (action == "surveys-off") {
      murro::Tavlo::disableSurveyNotifications();
    } else {
      std::cerr << "host_app: unknown action " << action << "\n";
      return 2;
    }
  }
  nlohmann::json state{{"codes", codes},
                       {"user_id", murro::Tavlo::userId()},
                       {"third_party_id", murro::Tavlo::thirdPartyId()},
                       {"sdk_started", murro::Tavlo::sdkStarted()},
                       {"opted_out", murro::Tavlo::isUserOptedOut()},
                       {"surveys_enabled", murro::Tavlo::areSurveyNotificationsEnabled()}};
  std::cout << state.dump() << std::endl;
  // Ends like an app process: no stop, whatever the store had pending is
  // written by its own background flush (or lost exactly as on a phone).
  return 0;
}
