#pragma once
// The object models the SDK ships with. "VisitModel" holds the visits, the
// downloaded surveys and the survey notification events.
#include <string>

#include "platform/ObjectDatabase.h"

namespace murro {

const ObjectModel& visitModel();
// The shipped model of that name; null when the SDK has none.
const ObjectModel* bundledObjectModel(const std::string& name);

}  // namespace murro
