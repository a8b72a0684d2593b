#pragma once
// nlohmann's parser recurses once per level of nesting, so a document from
// outside is measured before it is parsed: a few kilobytes of "[[[[" would
// otherwise exhaust the stack.
#include <string_view>

namespace murro {

// Whether `text` opens more than `maxDepth` arrays or objects inside one
// another (brackets inside strings do not count).
bool jsonNestsDeeperThan(std::string_view text, int maxDepth);

}  // namespace murro
