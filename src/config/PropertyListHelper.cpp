#include "config/PropertyListHelper.h"

#include "diagnostics/Tracer.h"
#include "platform/Platform.h"
#include "platform/PlistCodec.h"

namespace murro {
namespace {

std::string plistBase() { return platform().files->libraryDirectory(); }

}  // namespace

std::string PropertyListHelper::configurationPath() { return plistBase() + "/tavlo_config.plist"; }

void PropertyListHelper::write(const Configuration& config) {
  const std::string path = configurationPath();
  const Bytes encoded = plist::encodeBinary(config.encodePlist());
  // A binary property list always starts with its header, so no bytes means
  // the encoder gave up.
  if (encoded.empty()) {
    MURRO_TRACE("write(_:)", "Unable to encode the configuration");
    return;
  }
  // On first launch the host's Library directory may not exist yet.
  auto& fs = *platform().fileSystem;
  fs.createDirectories(plistBase());
  // Replaced atomically: the file is read on every configuration request,
  // from any thread, and an interrupted write must not leave half a document.
  auto written = writeFileAtomically(fs, path, encoded);
  if (!written) {
    MURRO_TRACE("write(_:)", "Unable to write config list to " + path);
  }
}

}  // namespace murro
