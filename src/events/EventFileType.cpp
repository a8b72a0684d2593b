#include "events/EventFileType.h"

namespace murro {

bool EventFileType::matches(std::string_view path) const {
  const auto slash = path.find_last_of('/');
  const std::string_view name = slash == std::string_view::npos ? path : path.substr(slash + 1);
  const auto dot = name.find_last_of('.');
  // A name that is all extension (".log") has no path extension at all.
  if (dot == std::string_view::npos || dot == 0) return false;
  return name.substr(dot + 1) == ext && name.substr(0, prefix.size()) == prefix;
}

}  // namespace murro
