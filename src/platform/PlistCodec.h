#pragma once
// Property-list files in and out, over libplist. Decoding accepts binary and
// XML documents and never trusts the input: garbage, truncation and absurd
// nesting give an error, not a crash.
#include <optional>
#include <string>

#include "base/PlistValue.h"
#include "base/Result.h"
#include "platform/FileSystem.h"

namespace murro::plist {

// Deepest nesting accepted when decoding; deeper documents are refused.
inline constexpr int kMaxDepth = 64;

Result<PlistValue> decode(const Bytes& data);
Result<PlistValue> decode(const std::string& data);
Bytes encodeBinary(const PlistValue& value);
std::string encodeXml(const PlistValue& value);

// Reads and decodes a whole file; a missing file is an error with text "missing".
// Files are written with writeFileAtomically (platform/FileSystem.h).
Result<PlistValue> readFile(IFileSystem& fs, const std::string& path);

}  // namespace murro::plist
