#include "app/DateTexts.h"

namespace murro {

// Never destroyed: the SDK's queue threads keep formatting while a host's
// process exits and runs static destructors.
const DateFormatter& DateTexts::usLocaleFormatter() {
  static const DateFormatter& formatter = *new DateFormatter("yyyy-MM-dd HH:mm:ss Z");
  return formatter;
}

const LocalDateFormatter& DateTexts::localDateFormatter() {
  static const LocalDateFormatter& formatter = *new LocalDateFormatter();
  return formatter;
}

}  // namespace murro
