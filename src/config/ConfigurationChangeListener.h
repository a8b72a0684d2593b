#pragma once
#include <memory>

namespace murro {

struct Configuration;

// Told about every applied configuration. Listeners are compared by identity.
class ConfigurationChangeListener {
 public:
  virtual ~ConfigurationChangeListener() = default;
  virtual void onConfigChange(const Configuration& config) = 0;
  // True for a listener that starts or stops the SDK on the configuration's
  // on/off switch: an answer that must not move the switch passes it by.
  virtual bool followsRemoteSwitch() const { return false; }
};

class IConfigurationManager {
 public:
  virtual ~IConfigurationManager() = default;
  virtual Configuration getConfiguration() = 0;
  // Registering again moves the listener to the end; it is never held twice.
  virtual void addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener> listener) = 0;
  virtual void removeFromConfigurationChangeCallBack(const std::shared_ptr<ConfigurationChangeListener>& listener) = 0;
};

}  // namespace murro
