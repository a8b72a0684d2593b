/*
 * Encodes and decodes Base64 through OpenSSL's block functions, adding the padding and alphabet
 * handling they lack. The URL forms translate to and from the standard alphabet around the same
 * core. Both decoders filter or reject characters first, so decodeSymbols only ever sees standard
 * symbols.
 */
#include "net/Base64.h"

#include <openssl/evp.h>

namespace murro {
namespace {

bool isStandardSymbol(char c) {
  return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || (c >= '0' && c <= '9') || c == '+' || c == '/';
}

// Decodes symbols of the standard alphabet only, no padding among them.
std::optional<std::string> decodeSymbols(std::string symbols) {
  // A remainder of one symbol carries only six bits, less than a byte. For example, six symbols
  // get two '=' and decode through eight, which OpenSSL reports as six bytes; dropping the
  // padding's two leaves four.
  if (symbols.size() % 4 == 1) return std::nullopt;
  const std::size_t padding = (4 - symbols.size() % 4) % 4;
  symbols.append(padding, '=');
  std::string out(symbols.size() / 4 * 3, '\0');
  const int n =
      EVP_DecodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                      reinterpret_cast<const unsigned char*>(symbols.data()), static_cast<int>(symbols.size()));
  if (n < 0) return std::nullopt;
  // OpenSSL counts the padding's zero bytes as decoded.
  out.resize(static_cast<std::size_t>(n) - padding);
  return out;
}

}  // namespace

std::string base64Encode(std::string_view bytes) {
  // Five bytes take (5 + 2) / 3 * 4 = 8 symbols plus the NUL; resizing to OpenSSL's count drops
  // the NUL.
  std::string out((bytes.size() + 2) / 3 * 4 + 1, '\0');  // and OpenSSL's terminating NUL
  const int n = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(out.data()),
                                reinterpret_cast<const unsigned char*>(bytes.data()), static_cast<int>(bytes.size()));
  out.resize(static_cast<std::size_t>(n));
  return out;
}

std::string base64UrlEncode(std::string_view bytes) {
  std::string out = base64Encode(bytes);
  while (!out.empty() && out.back() == '=') out.pop_back();
  for (char& c : out) {
    if (c == '+')
      c = '-';
    else if (c == '/')
      c = '_';
  }
  return out;
}

std::optional<std::string> base64DecodeIgnoringUnknown(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text)
    if (isStandardSymbol(c)) symbols.push_back(c);
  return decodeSymbols(std::move(symbols));
}

std::optional<std::string> base64UrlDecode(std::string_view text) {
  std::string symbols;
  symbols.reserve(text.size());
  for (char c : text) {
    if (c == '-')
      c = '+';
    else if (c == '_')
      c = '/';
    else if (c == '+' || c == '/' || !isStandardSymbol(c))
      return std::nullopt;
    symbols.push_back(c);
  }
  return decodeSymbols(std::move(symbols));
}

}  // namespace murro
