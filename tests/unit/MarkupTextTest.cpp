#include <gtest/gtest.h>

#include <string>

#include "base/MarkupText.h"

using namespace murro;

// What a notification body or a report page shows must read as written:
// every character markup gives a meaning to becomes its entity, and an
// entity already in the text is escaped again rather than taken as one.
TEST(MarkupTextTest, TheCharactersMarkupReadsBecomeEntitiesAndTheRestStays) {
  const std::pair<std::string, std::string> cases[] = {
      {"", ""},
      {"plain text, caf\xc3\xa9", "plain text, caf\xc3\xa9"},
      {"Win <b>10</b> & tell us: 3 > 2", "Win &lt;b&gt;10&lt;/b&gt; &amp; tell us: 3 &gt; 2"},
      {"say \"hi\" or 'hi'", "say &quot;hi&quot; or 'hi'"},
      {"&amp; already", "&amp;amp; already"},
  };
  for (const auto& [text, markup] : cases) EXPECT_EQ(escapedMarkup(text), markup) << text;
}
