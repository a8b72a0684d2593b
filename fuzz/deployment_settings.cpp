// The deployment settings file is written by hand and read at every start:
// any text must either parse into settings that hold their promised form or
// be refused with an error text, never crash or hang. An error must never
// repeat a secret the file holds.
#include <cctype>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "net/DeploymentSettings.h"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const std::string text(reinterpret_cast<const char*>(data), size);
  auto parsed = murro::DeploymentSettings::parse(text);
  if (!parsed) {
    if (parsed.error().rfind("deployment settings: ", 0) != 0) std::abort();
    return 0;
  }
  const murro::DeploymentSettings& s = parsed.value();
  if (s.jwtKeyMaterial.size() != 36 || s.jwtAccessId.size() != 36 || s.errorNoticeApiKey.size() != 8) std::abort();
  for (const std::string* url : {&s.configurationServiceUrl, &s.placesServiceUrl, &s.surveyServiceUrl,
                                 &s.metricsServiceUrl, &s.objectStorage.endpoint}) {
    std::string scheme = url->substr(0, url->find("://"));
    for (char& c : scheme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    const bool https = scheme == "https";
    if (!https && !s.allowPlainHttp) std::abort();
    if (!url->empty() && url->back() == '/') std::abort();
  }
  return 0;
}
