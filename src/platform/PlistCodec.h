#pragma once
// Property-list files in and out, over libplist. Decoding accepts binary and
// XML documents and never trusts the input: garbage, truncation and absurd
// nesting give an error, not a crash.
#include <optional>
#include <string>

#include "platform/PlistValue.h"
#include "platform/Result.h"

namespace murro::plist {

// Deepest nesting accepted when decoding; deeper documents are refused.
inline constexpr int kMaxDepth = 64;

Result<PlistValue> decode(const Bytes& data);
Result<PlistValue> decode(const std::string& data);
Bytes encodeBinary(const PlistValue& value);
std::string encodeXml(const PlistValue& value);

// Reads and decodes a whole file; a missing file is an error with text "missing".
Result<PlistValue> readFile(const std::string& path);
// Writes `data` to `path` so that a crash at any moment leaves either the old
// or the new file: temporary file beside it, fsync, rename, fsync of the directory.
// With `exactMode` the file gets exactly that mode, whatever the umask;
// otherwise 0644 less the umask.
Result<bool> writeFileAtomically(const std::string& path, const Bytes& data,
                                 std::optional<unsigned> exactMode = std::nullopt);

// Removes the temporary copies of `path` that writeFileAtomically left when
// its process died mid-write ("<path>.tmp-<pid>-<n>" of a process that no
// longer runs); they may hold secrets and nothing reads them. Copies of
// live processes, this one included, stay. Returns how many went.
std::size_t removeAbandonedCopies(const std::string& path);

}  // namespace murro::plist
