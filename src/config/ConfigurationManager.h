#pragma once
// The one process-wide holder of the configuration: decodes downloaded
// documents, reads the persisted one on every request, and keeps the change
// listeners. Safe to call from any thread; listeners are called outside the
// lock, so they may read the configuration or (un)register themselves.
#include <cstddef>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include "config/Configuration.h"
#include "config/ConfigurationChangeListener.h"

namespace murro {

class ConfigurationManager final : public IConfigurationManager {
 public:
  // Made on first use and never released.
  static std::shared_ptr<ConfigurationManager> instance();

  // The persisted configuration, read afresh on every call so that a newly
  // written file is seen at once; the built-in default when there is no
  // readable file.
  Configuration getConfiguration() override;
  void addToConfigurationChangeCallBack(std::shared_ptr<ConfigurationChangeListener> listener) override;
  void removeFromConfigurationChangeCallBack(const std::shared_ptr<ConfigurationChangeListener>& listener) override;

  // Decodes a downloaded JSON document, expands its features into their
  // settings records and holds the result. Nothing when the document does not
  // decode or is larger than the size limits of Configuration.h allow (the
  // held configuration then falls back to the default; the persisted one
  // stays). A member whose value is out of its range keeps the persisted
  // value (or the default) and is reported as a recorded error; the rest of
  // the document applies. Neither persists nor notifies: the caller decides that.
  std::optional<Configuration> parse(const std::string& jsonData);

  // Calls every listener registered at the moment of the call, in
  // registration order, on the calling thread; without `withRemoteSwitch`,
  // none that follows the on/off switch.
  void notifyAllListeners(const Configuration& configuration, bool withRemoteSwitch = true);
  std::size_t getListenerCount() const;
  std::vector<std::shared_ptr<ConfigurationChangeListener>> getListenerGroup() const;

  // What a configuration falls back to, member by member; a fresh value each time.
  static Configuration defaultConfiguration();
  // The persisted configuration or the default, without touching the held
  // one; a persisted member out of its range reads as the default's.
  static Configuration readPersistedConfiguration();

  // The real-time-survey feature's switches, of the held configuration or of
  // `config`; the default configuration's feature stands in for an absent one.
  static bool isRTSEnabled();
  static bool isRTSEnabled(const Configuration& config);
  static bool isRTSNotificationsEnabled();
  static bool isDownloadRTSEnabled(const Configuration& config);

 private:
  ConfigurationManager();

  mutable std::mutex mutex_;
  Configuration config_;
  std::vector<std::shared_ptr<ConfigurationChangeListener>> listenerGroup_;
};

}  // namespace murro
