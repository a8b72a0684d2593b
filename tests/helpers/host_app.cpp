// A minimal host app on the real (posix) platform: each run is one app
// process that performs the actions named on its command line, in order, and
// prints what the host can see afterwards as JSON. Tests run it several times
// on one sandbox to check what survives between processes.
#include <chrono>
#include <iostream>
#include <nlohmann/json.hpp>
#include <string>

#include "events/ISdkEventRecorder.h"
#include "murropellik/Tavlo.h"
#include "scheduling/OperationDispatcher.h"
#include "sdk/PellikSdk.h"

namespace {

// Whether collection runs, once the starts queued so far have run.
bool running() {
  if (!murro::Tavlo::hasSandbox()) return false;
  murro::DefaultOperationDispatcher::sdkDispatcher()->dispatchSync([] {});
  return murro::PellikSdk::isStarted();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc < 2) {
    std::cerr << "usage: host_app SANDBOX [start|restore|stop|optout|optin|third-party=ID|surveys-off|record=N|"
                 "shutdown=MS]...\n";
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
    } else if (action.rfind("record=", 0) == 0) {
      // Events of about a kilobyte each, numbered: a few thousand roll over
      // several files, whose annotation and compression are then under way
      // when the next action runs.
      const int count = std::stoi(action.substr(7));
      const std::string padding(1000, 'p');
      for (int n = 0; n < count; ++n)
        murro::sharedEventRecorder()->write(murro::EventType::wifi,
                                            murro::EventDetails{{"host_event", n}, {"padding", padding}});
    } else if (action.rfind("shutdown=", 0) == 0) {
      codes.push_back(murro::Tavlo::shutdown(std::chrono::milliseconds(std::stoll(action.substr(9)))));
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
                       {"surveys_enabled", murro::Tavlo::areSurveyNotificationsEnabled()},
                       {"running", running()}};
  std::cout << state.dump() << std::endl;
  // Ends like an app process: no stop, whatever the store had pending is
  // written by its own background flush (or lost exactly as on a phone).
  return 0;
}
