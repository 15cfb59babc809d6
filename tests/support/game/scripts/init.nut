function onInit(seconds) {}
function onTick(seconds) {}

// The server reads the class of the players' pawns at start. Once pawns are
// registered it extends vokCreature.
class Player {}
