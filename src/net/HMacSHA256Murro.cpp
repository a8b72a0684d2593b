/*
 * Computes HMAC-SHA256 through OpenSSL's EVP_MAC interface. A key is set once in the constructor,
 * and generateSHA256 then finishes the MAC once. Context holds the fetched algorithm and its
 * context. Its ready flag turns a failed setup or a second call into an empty result. hmacSha256
 * wraps one object for a single call, and lowerHex writes any bytes as hex.
 */
#include "net/HMacSHA256Murro.h"

#include <openssl/core_names.h>
#include <openssl/crypto.h>
#include <openssl/evp.h>

namespace murro {

struct HMacSHA256Murro::Context {
  EVP_MAC* mac = nullptr;
  EVP_MAC_CTX* ctx = nullptr;
  bool ready = false;  // keyed and not yet finished

  ~Context() {
    EVP_MAC_CTX_free(ctx);
    EVP_MAC_free(mac);
  }
};

HMacSHA256Murro::HMacSHA256Murro(const Bytes& key) : HMacSHA256Murro(key.data(), key.size()) {}

HMacSHA256Murro::HMacSHA256Murro(const std::uint8_t* key, std::size_t keyLength)
    : context_(std::make_unique<Context>()) {
  context_->mac = EVP_MAC_fetch(nullptr, "HMAC", nullptr);
  if (!context_->mac) return;
  context_->ctx = EVP_MAC_CTX_new(context_->mac);
  if (!context_->ctx) return;
  char digest[] = "SHA256";
  const OSSL_PARAM params[] = {OSSL_PARAM_construct_utf8_string(OSSL_MAC_PARAM_DIGEST, digest, 0),
                               OSSL_PARAM_construct_end()};
  // OpenSSL refuses a null key pointer even for an empty key.
  static const std::uint8_t kNoKey = 0;
  // Ready is set only when keying succeeds; an earlier return from a failed fetch leaves it false.
  context_->ready = EVP_MAC_init(context_->ctx, keyLength ? key : &kNoKey, keyLength, params) == 1;
}

HMacSHA256Murro::~HMacSHA256Murro() = default;

Bytes HMacSHA256Murro::generateSHA256(const Bytes& bytes) { return generateSHA256(bytes.data(), bytes.size()); }

Bytes HMacSHA256Murro::generateSHA256(const std::uint8_t* bytes, std::size_t length) {
  if (!context_->ready) return {};
  // Cleared before feeding, so both a failed step and any later call yield empty.
  context_->ready = false;
  if (length && EVP_MAC_update(context_->ctx, bytes, length) != 1) return {};
  // Sized for the largest digest, then trimmed to what was written (32 here).
  Bytes out(EVP_MAX_MD_SIZE);
  std::size_t written = 0;
  if (EVP_MAC_final(context_->ctx, out.data(), &written, out.size()) != 1) return {};
  out.resize(written);
  return out;
}

std::string hmacSha256(std::string_view key, std::string_view data) {
  HMacSHA256Murro mac(reinterpret_cast<const std::uint8_t*>(key.data()), key.size());
  const Bytes out = mac.generateSHA256(reinterpret_cast<const std::uint8_t*>(data.data()), data.size());
  return std::string(out.begin(), out.end());
}

std::string lowerHex(std::string_view bytes) {
  static constexpr char kHex[] = "0123456789abcdef";
  std::string out;
  out.reserve(bytes.size() * 2);
  for (const char c : bytes) {
    const auto b = static_cast<unsigned char>(c);
    // High nibble first: byte 0xA7 gives "a7".
    out.push_back(kHex[b >> 4]);
    out.push_back(kHex[b & 0xF]);
  }
  return out;
}

}  // namespace murro
