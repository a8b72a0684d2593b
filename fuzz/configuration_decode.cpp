// The configuration document arrives from the network: decoding it must never
// crash, hang or dig without bound, nothing over the size limits may decode,
// putting its numbers in range must leave nothing out of range, and whatever
// it accepts must come back unchanged from the property list it is persisted as.
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "config/Configuration.h"
#include "config/ConfigurationManager.h"
#include "platform/PlistCodec.h"

namespace {

// Feature settings are JSON documents of their own, decoded the same way.
void decodeSettings(const std::optional<std::string>& text) {
  if (!text) return;
  (void)murro::FeatureRTSConfigSettings::decodeJson(*text);
  (void)murro::FeatureTestSurveyConfigSettings::decodeJson(*text);
  (void)murro::FeatureConsoleLoggingConfigSettings::decodeJson(*text);
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string_view text(reinterpret_cast<const char*>(data), size);
  auto decoded = murro::Configuration::decodeJson(text);
  if (!decoded) return 0;
  if (size > murro::kMaxConfigurationDocumentBytes) std::abort();
  murro::Configuration config = decoded.value();
  const murro::Configuration defaults = murro::ConfigurationManager::defaultConfiguration();
  // Against a held configuration and the default, as a downloaded document is.
  (void)murro::keepWithinLimits(config, decoded.value(), defaults);
  if (!murro::keepWithinLimits(config, defaults, defaults).empty()) std::abort();
  if (config.features) {
    for (const auto& feature : *config.features) {
      decodeSettings(feature.defaultSettings);
      decodeSettings(feature.overrideSettings);
    }
  }

  auto plist = murro::plist::decode(murro::plist::encodeBinary(config.encodePlist()));
  if (!plist) std::abort();
  auto back = murro::Configuration::decodePlist(plist.value());
  if (!back || !(back.value() == config) || back.value().features != config.features) std::abort();
  return 0;
}
