#pragma once
// Text and numbers as the report page writes them.
#include <cstdio>
#include <string>

#include "base/MarkupText.h"

namespace pelliksim {

// Safe inside element text and double-quoted attributes.
inline std::string escape(const std::string& text) { return murro::escapedMarkup(text); }

inline std::string fmt(double v, int decimals = 1) {
  char buf[64];
  std::snprintf(buf, sizeof buf, "%.*f", decimals, v);
  return buf;
}

}  // namespace pelliksim
