// The world game of the end-to-end tests: one field map, players placed by
// a rule on their names, messages the client sends and the script answers,
// and a stored score and coins that a player keeps.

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

// What a player keeps between sessions: its score and its coins.
class PropertyBase extends vokProperty {}
class Score extends PropertyBase
{
    static persistent = true;
    static private = true;
}

// The number a coin was minted with, kept with the coin.
class Mint extends PropertyBase
{
    static persistent = true;
    static private = true;
}

class ItemBase extends vokInventory {}
class Coin extends ItemBase
{
    static persistent = true;
    static private = true;
}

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

// The answer to a Step or a Gift: where the pawn stands, the result of what
// was asked, and what the player keeps.
class Where extends MessageBase
{
    x = -1;
    y = -1;
    result = -1;
    score = -1;
    coins = -1;
}

function Answer(pawn, result)
{
    local answer = Where();
    local now = pawn.getPos();
    answer.x = now.x;
    answer.y = now.y;
    answer.result = result;
    answer.score = pawn.GetProperty(Score, 0);
    answer.coins = pawn.vokGetNumInventoryItems();
    pawn.vokSend(answer);
    pawn.vokPopPacket();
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
        Answer(pawn, pawn.vokGetMap().vokPawnMove(pawn, vokPos(at.x + dx, at.y + dy)));
    }
}

// A client's request for coins (minted with a number when mint is not 0)
// and points; with none of either, only the answer.
class Gift extends MessageBase
{
    coins = 0;
    points = 0;
    mint = 0;

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        for (local i = 0; i < coins; i++) pawn.addItem(Minted());
        if (points != 0) pawn.SetProperty(Score, pawn.GetProperty(Score, 0) + points);
        Answer(pawn, 0);
    }

    function Minted()
    {
        if (mint == 0) return Coin;
        local coin = Coin();
        coin.SetProperty(Mint, mint);
        return coin;
    }
}
