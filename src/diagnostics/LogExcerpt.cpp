#include "diagnostics/LogExcerpt.h"

#include "diagnostics/Redaction.h"

namespace murro {
namespace {

// Redaction recognises a secret by its name and its value's end: it looks this
// far past the cut so that a value or token running over the cut is seen whole
// (an unterminated value is redacted to the end of what it is given anyway).
constexpr std::size_t kRedactionLookahead = 4096;

bool isContinuationByte(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::size_t utf8PrefixLength(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return text.size();
  std::size_t cut = maxBytes;
  // Back up over at most three continuation bytes to the start of the sequence
  // the cut falls into; garbled text without a lead byte is cut where it is.
  for (std::size_t back = 0; back < 3 && cut > 0 && isContinuationByte(text[cut]); ++back) --cut;
  return isContinuationByte(text[cut]) ? maxBytes : cut;
}

std::string excerptForLog(std::string_view text, std::size_t maxBytes) {
  if (text.size() <= maxBytes) return redactSecrets(std::string(text));
  const std::size_t window =
      maxBytes + kRedactionLookahead < text.size() ? maxBytes + kRedactionLookahead : text.size();
  std::string redacted = redactSecrets(std::string(text.substr(0, window)));
  redacted.resize(utf8PrefixLength(redacted, maxBytes));
  return redacted + "... (" + std::to_string(text.size()) + " bytes in all)";
}

}  // namespace murro
