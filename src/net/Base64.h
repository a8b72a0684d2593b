#pragma once
// Base64 in the two alphabets the SDK speaks: the standard one (S3 upload
// policies, keys wrapped in the deployment) and the URL one without padding
// (web tokens). OpenSSL does the coding.
#include <optional>
#include <string>
#include <string_view>

namespace murro {

// Standard alphabet, padded with '='.
std::string base64Encode(std::string_view bytes);

// URL alphabet ('-' and '_'), without padding.
std::string base64UrlEncode(std::string_view bytes);

// Standard alphabet; every other character (line breaks, padding, stray
// bytes) is skipped, as a key pasted from a document may carry them. Nothing
// when the symbols left cannot be Base64 (one left over past a group of four).
std::optional<std::string> base64DecodeIgnoringUnknown(std::string_view text);

// URL alphabet without padding, strictly: any other character, or one symbol
// left over, gives nothing.
std::optional<std::string> base64UrlDecode(std::string_view text);

}  // namespace murro
