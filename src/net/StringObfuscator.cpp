/*
 * Masks a text by its MD5 digest, computed through OpenSSL's one-shot EVP_Digest and written as
 * lower-case hex. An empty input and a failed digest both trace an error and return the empty
 * string.
 */
#include "net/StringObfuscator.h"

#include <openssl/evp.h>

#include "diagnostics/Tracer.h"
#include "net/HMacSHA256Murro.h"

namespace murro {

std::string StringObfuscator::obfuscate(const std::string& text) {
  if (text.empty()) {
    MURRO_TRACE_ERROR("obfuscate(_:)", "StringObfuscator fails - empty text has no digest");
    return "";
  }
  // EVP_MAX_MD_SIZE fits any digest. MD5 fills 16 bytes of it, which become 32 hex digits.
  unsigned char digest[EVP_MAX_MD_SIZE];
  unsigned int length = 0;
  if (EVP_Digest(text.data(), text.size(), digest, &length, EVP_md5(), nullptr) != 1) {
    MURRO_TRACE_ERROR("obfuscate(_:)", "StringObfuscator fails - the MD5 digest could not be computed");
    return "";
  }
  return lowerHex(std::string_view(reinterpret_cast<const char*>(digest), length));
}

}  // namespace murro
