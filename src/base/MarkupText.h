#pragma once
// Text written into markup: the notification bodies that desktop
// notification servers render, and the simulator's report page.
#include <string>
#include <string_view>

namespace murro {

// `text` as it must stand in an element's text or in a double-quoted
// attribute of XML or HTML to read as written: "&", "<", ">" and '"' become
// entities. Markup read from outside text would otherwise turn a stray "<"
// into a tag and a URL into a link.
inline std::string escapedMarkup(std::string_view text) {
  std::string out;
  out.reserve(text.size());
  for (const char c : text) {
    switch (c) {
      case '&':
        out += "&amp;";
        break;
      case '<':
        out += "&lt;";
        break;
      case '>':
        out += "&gt;";
        break;
      case '"':
        out += "&quot;";
        break;
      default:
        out.push_back(c);
    }
  }
  return out;
}

}  // namespace murro
