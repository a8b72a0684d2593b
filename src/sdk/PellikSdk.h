#pragma once
// The coordinator behind the facade: the start checks, building and starting
// the component graph, and following the remote on/off switch.
#include <memory>
#include <string>
#include <utility>

#include "config/ConfigurationChangeListener.h"
#include "murropellik/TavloTypes.h"

namespace murro {

class IVisitControlledStrategy;

enum class CanStartStatus { canStart, cannotStart };

// Starts and stops collection when the configuration's isSdkActive changes.
class PellikSdkEventSync final : public ConfigurationChangeListener {
 public:
  void onConfigChange(const Configuration& config) override;
};

class PellikSdk {
 public:
  PellikSdk() = delete;

  static std::pair<CanStartStatus, TavloStartReturnCode> verifyBeforeStart(const std::string& functionName);
  static void setup();
  static void start(bool sendNotifications, std::shared_ptr<MurroNotificationDelegate> notificationDelegate);
  static void stop();

  static bool isStarted();
  static std::shared_ptr<PellikSdkEventSync> eventSync();

  // "SDK[463" + text; the caller's text begins with "]".
  static void consoleMessage(const std::string& text);
};

}  // namespace murro
