#include "script/pending_registrations.h"

void RegisterPlayerLifeCycleFunctions() {}
void RegisterServerMapScriptClass() {}
void RegisterServerPawnScriptClasses() {}
void RegisterServerPlayerScriptFunctions() {}
void RegisterServerInventoryScriptClass() {}
void RegisterTileScriptClass() {}
