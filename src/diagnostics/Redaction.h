#pragma once
// Secrets never reach a log, the console, an event or the error store in the
// clear. Request URLs carry the token ("jwt") and the access id ("access_id");
// configuration documents carry the object-storage keys ("a_key", "s_key",
// "aKey", "sKey"); error notices carry an API key. Each value is replaced by
// "<redacted>", keeping its name so a reader still sees what was there.
// Names are matched as their readers decode them: a JSON member name written
// with escapes ("s\u005fkey"), a property-list key written with character
// references ("s&#95;key"), and a JSON document carried inside a JSON string
// are all found.
#include <string>

namespace murro {

std::string redactSecrets(const std::string& text);

}  // namespace murro
