#pragma once
// A page as a real browser renders it: Debian's headless Chromium, with no
// network of its own to reach for, prints the DOM after the page's scripts.
#include <string>

#include "support/TestSandbox.h"

namespace murro::testing {

// The browser's command up to its own options; `profileDir` holds its
// throw-away profile.
inline std::string headlessBrowser(const std::string& profileDir) {
  return "chromium --headless --no-sandbox --disable-gpu --disable-background-networking --disable-component-update "
         "--disable-sync --disable-default-apps --no-first-run --user-data-dir=" +
         profileDir + "/profile ";
}

inline CommandResult headlessDom(const std::string& profileDir, const std::string& page) {
  return runCommand(headlessBrowser(profileDir) + "--virtual-time-budget=2000 --dump-dom file://" + page);
}

}  // namespace murro::testing
