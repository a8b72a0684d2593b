#pragma once
// Masks texts that must not be recorded readable (Wi-Fi network names) by
// their MD5 digest. MD5 only hides the text from a casual reader; it is not
// meant to resist anyone who guesses candidate names.
#include <string>

namespace murro {

class IObfuscator {
 public:
  virtual ~IObfuscator() = default;
  virtual std::string obfuscate(const std::string& text) = 0;
};

class StringObfuscator final : public IObfuscator {
 public:
  // 32 lower-case hexadecimal digits; the empty string (and an error logged)
  // for an empty text or when the digest cannot be computed.
  std::string obfuscate(const std::string& text) override;
};

}  // namespace murro
