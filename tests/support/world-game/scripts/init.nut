// The world game of the end-to-end tests: one field map, players placed by
// a rule on their names, messages the client sends and the script answers,
// a stored score and coins that a player keeps, coins handed from player to
// player, and a souvenir for every journey.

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

// A pawn of no player that coins can be put in and taken from.
class Chest extends vokWidget {}
chest <- null;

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

// The pawn of the player on a journey (a Travel), while it is under way.
travelling <- null;

// Leaving a map on a journey earns a souvenir coin and a point.
function vokPlayerLeavingMap(pawn, map)
{
    if (pawn != ::travelling) return;
    pawn.addItem(Coin);
    pawn.SetProperty(Score, pawn.GetProperty(Score, 0) + 1);
}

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

// A client's request to give its first coin to the player named `to`, in
// one of the orders games use: 0 take it, then give it; 1 give it, then take
// it; 2 give it to the chest, take it, give it to `to`, take it from the
// chest; 3 the same with each take before its give; 4 put it in the chest
// and leave it there; 5 `to`, which does not hold it, takes it; 6 give it
// to the sender again; 7 give it, give it back, then `to` takes it.
class Hand extends MessageBase
{
    to = "";
    order = 0;

    function onRecv(socket)
    {
        local from = vokGetPlayer(socket);
        local other = vokGetPlayerByName(to);
        local coin = from.vokGetInventory().GetFirstObject();
        if (::chest == null) ::chest = vokCreatePawn(Chest);
        switch (order)
        {
        case 0: from.vokRemoveInventory(coin); other.addItem(coin); break;
        case 1: other.addItem(coin); from.vokRemoveInventory(coin); break;
        case 2:
            chest.addItem(coin); from.vokRemoveInventory(coin);
            other.addItem(coin); chest.vokRemoveInventory(coin);
            break;
        case 3:
            from.vokRemoveInventory(coin); chest.addItem(coin);
            chest.vokRemoveInventory(coin); other.addItem(coin);
            break;
        case 4: chest.addItem(coin); from.vokRemoveInventory(coin); break;
        case 5: other.vokRemoveInventory(coin); break;
        case 6: from.addItem(coin); break;
        case 7: other.addItem(coin); from.addItem(coin); other.vokRemoveInventory(coin); break;
        }
        Answer(from, 0);
    }
}

// A client's request to journey to an instance of the field, standing where
// it stands; the answer's result is the transfer's.
class Travel extends MessageBase
{
    instance = 0;

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        ::travelling = pawn;
        local result = pawn.vokGetMap().vokPawnTransfer(pawn, Field, instance, pawn.getPos());
        ::travelling = null;
        Answer(pawn, result);
    }
}
