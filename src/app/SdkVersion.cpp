/*
 * Strips the dots from the version text and parses what is left, so "4.6.3" gives 463; an empty
 * result or any non-digit gives 1.
 */
#include "app/SdkVersion.h"

#include <algorithm>
#include <cctype>
#include <string>

namespace murro {

int SdkVersion::number() {
  std::string digits(kText);
  digits.erase(std::remove(digits.begin(), digits.end(), '.'), digits.end());
  if (digits.empty() || !std::all_of(digits.begin(), digits.end(), [](unsigned char c) { return std::isdigit(c); }))
    return 1;
  return std::stoi(digits);
}

}  // namespace murro
