// The game world's parts of the server script API. The world builds on the
// script runtime, so the server installs these registrations before it
// starts the VM; RegisterServerScriptAPI calls each in its place of the
// registration order. An entry left null registers nothing (a VM started
// without the world, as the runtime's own tests do).
#pragma once

struct WorldRegistrations {
  void (*playerLifeCycle)();  // vokPlayerLogin, vokPlayerLogout, vokPlayerStart
  void (*maps)();             // Map_Base, vokGetOrCreateMap, vokMap
  void (*pawns)();            // Pawn_Base, Pawn, vokCreature, vokPortal, vokWidget
  void (*players)();          // the player look-ups and send functions
  void (*inventory)();        // Inventory_Base, vokInventory
  void (*tiles)();            // the tile size functions and vokTile
};

void SetWorldRegistrations(const WorldRegistrations& registrations);
const WorldRegistrations& GetWorldRegistrations();
