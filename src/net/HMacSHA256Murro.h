#pragma once
// Raw HMAC-SHA256, as the object-storage policy signing and the token
// signing need it, and the lower-case hex both write digests in. The one
// implementation of either in the SDK. One object computes one MAC and is
// used by one thread.
#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "base/PlistValue.h"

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

 private:
  struct Context;
  std::unique_ptr<Context> context_;
};

// The MAC of `data` under `key` in one call, as raw bytes (the form the SigV4
// key derivation chains); empty when the MAC could not be computed.
std::string hmacSha256(std::string_view key, std::string_view data);

// Two lower-case hexadecimal digits per byte.
std::string lowerHex(std::string_view bytes);

}  // namespace murro
