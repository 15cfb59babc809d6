// The game world's modules reach the ones above them only through the hook
// tables they declare (what pawns ask of maps, players and items; what maps
// ask of the class registry, pawns and players; the world's script
// registrations). InstallWorld fills every table with the answers of the
// modules that give them; the server calls it before it starts the VM.
#pragma once

void InstallWorld();
