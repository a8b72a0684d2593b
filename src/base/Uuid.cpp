/*
 * Generates a random UUID with libuuid and returns its upper-case text.
 */
#include "base/Uuid.h"

#include <uuid/uuid.h>

namespace murro {

std::string makeUuidString() {
  uuid_t uuid;
  uuid_generate_random(uuid);
  char text[37];
  uuid_unparse_upper(uuid, text);
  return text;
}

}  // namespace murro
