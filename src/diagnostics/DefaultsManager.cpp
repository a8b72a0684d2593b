/*
 * Traces the removal of a defaults key under the clear() label.
 */
#include "diagnostics/DefaultsManager.h"

#include "diagnostics/Tracer.h"

namespace murro {

void traceDefaultsRemoval(const std::string& key) { MURRO_TRACE("clear()", "Removing " + key + " from UserDefaults"); }

}  // namespace murro
