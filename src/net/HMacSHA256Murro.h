#pragma once
// Raw HMAC-SHA256, as the object-storage policy signing and the token
// signing need it. One object computes one MAC and is used by one thread.
#include <cstdint>
#include <memory>
#include <string>
#include <vector>

#include "platform/PlistValue.h"

namespace murro {

class HMacSHA256Murro {
 public:
  explicit HMacSHA256Murro(const Bytes& key);
  HMacSHA256Murro(const std::uint8_t* key, std::size_t keyLength);
  ~HMacSHA256Murro();
  HMacSHA256Murro(const HMacSHA256Murro&) = delete;
  HMacSHA256Murro& operator=(const HMacSHA256Murro&) = delete;

  // Feeds the bytes and returns the 32-byte MAC; empty when the MAC could not
  // be computed (the library refused, or this object already gave its MAC).
  Bytes generateSHA256(const Bytes& bytes);
  Bytes generateSHA256(const std::uint8_t* bytes, std::size_t length);

  // Two lower-case hexadecimal digits per byte.
  static std::string hexString(const Bytes& bytes);

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

}  // namespace murro
