function onInit(seconds) {}
function onTick(seconds) {}

// The class of every player's pawn; the server reads it at start.
class Player extends vokCreature {}
