// The world game of the end-to-end tests: one field map, players placed by
// a rule on their names, and a message the client sends and the script
// answers.

class TileBase extends vokTile {}
class Floor extends TileBase { function vokIsCollision(pawn) { return false; } }
class Wall extends TileBase { function vokIsCollision(pawn) { return true; } }

class MapBase extends vokMap {}
class Field extends MapBase
{
    static s_strFilename = "field.map";
    static vokLoadOnInit = true;
}

class Player extends vokCreature {}

// Players whose names begin with "far" play on instance 1 of the field, the
// others on its public instance.
function InstanceFor(name)
{
    return name.len() >= 3 && name.slice(0, 3) == "far" ? 1 : ::vokPUBLIC_INSTANCE;
}

function vokGetInstanceIDForMap(pawn, mapClass)
{
    return InstanceFor(pawn.vokGetPlayerName());
}

// A returning player starts where it was; a new one at (2, 2).
function onPlayerLogin(socket, name, key)
{
    if (vokPlayerStart(socket) != 0) vokPlayerStart(socket, Field, InstanceFor(name), vokPos(2, 2));
    vokGetPlayer(socket).vokPopPacket();
}

function onInit(seconds) {}
function onTick(seconds) {}
function onAccountLogin(socket, name, key) {}
function onPlayerLogout(socket) {}
function vokPlayerEnteredMap(pawn, map) {}
function vokPlayerLeavingMap(pawn, map) {}

class MessageBase extends vokBroadcast {}

// The answer to a Step: where the pawn stands and the move's result.
class Where extends MessageBase
{
    x = -1;
    y = -1;
    result = -1;
}

// A client's request to move its pawn by (dx, dy).
class Step extends MessageBase
{
    dx = 0;
    dy = 0;

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        local at = pawn.getPos();
        local answer = Where();
        answer.result = pawn.vokGetMap().vokPawnMove(pawn, vokPos(at.x + dx, at.y + dy));
        local now = pawn.getPos();
        answer.x = now.x;
        answer.y = now.y;
        pawn.vokSend(answer);
        pawn.vokPopPacket();
    }
}
