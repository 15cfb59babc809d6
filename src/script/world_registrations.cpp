/*
 * Holds one process-wide copy of the world's registration table, which each set replaces whole.
 */
#include "script/world_registrations.h"

namespace {

WorldRegistrations g_registrations{};

}  // namespace

void SetWorldRegistrations(const WorldRegistrations& registrations) { g_registrations = registrations; }
const WorldRegistrations& GetWorldRegistrations() { return g_registrations; }
