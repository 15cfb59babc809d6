/*
 * Gives each pending registration an empty body, so its caller links and runs while nothing is
 * bound into the script VM for that part.
 */
#include "script/pending_registrations.h"

void RegisterPlayerLifeCycleFunctions() {}
void RegisterUniversalIDScriptClass() {}
void RegisterGeometryScriptClasses() {}
void RegisterNativeObjectScriptClass() {}
void RegisterServerMapScriptClass() {}
void RegisterResourceScriptClasses() {}
void RegisterServerPawnScriptClasses() {}
void RegisterServerPlayerScriptFunctions() {}
void RegisterServerInventoryScriptClass() {}
void RegisterPropertyScriptClass() {}
void RegisterTileScriptClass() {}
