// The bench game: one open field in two map classes. Meadow holds a herd of
// wandering creatures, a tenth of which take a step at every tick, now and
// then changing their state or their regional Mood; Square holds nothing but
// players. A player whose name begins with "meadow" plays on the Meadow, any
// other on the Square (on the instance its name may give). Clients move their pawns with the Move message.
//
// Every choice comes from one small generator with a fixed seed, so each run
// makes the same moves.

class TileBase extends vokTile {}
class Floor extends TileBase { function vokIsCollision(pawn) { return false; } }
class Wall extends TileBase { function vokIsCollision(pawn) { return true; } }

class PropertyBase extends vokProperty {}
class Mood extends PropertyBase { static regional = true; }

const FIELD_SIZE = 100;
const HERD_SIZE = 1000;
const STEPPERS_PER_TICK = 100;

// The four steps a wanderer may take.
steps <- [[1, 0], [-1, 0], [0, 1], [0, -1]];

// A Lehmer generator small enough for 32-bit script integers.
local seed = 4711;
function Random(n)
{
    seed = (seed * 75 + 74) % 65537;
    return seed % n;
}

// A tile inside the wall.
function RandomInside()
{
    return vokPos(1 + Random(FIELD_SIZE - 2), 1 + Random(FIELD_SIZE - 2));
}

herd <- [];
local nextStepper = 0;

class CreatureBase extends vokCreature {}
class Wanderer extends CreatureBase
{
    function onInitialized()
    {
        herd.append(this);
    }

    // One step in a random direction (the wall may refuse it); one step in
    // fifty also changes the state, one in fifty the mood.
    function wander()
    {
        local at = getPos();
        local step = steps[Random(4)];
        vokGetMap().vokPawnMove(this, vokPos(at.x + step[0], at.y + step[1]));
        local roll = Random(100);
        if (roll < 2) vokSetState(Random(4));
        else if (roll < 4) SetProperty(Mood, Random(10));
    }
}

function onInit(seconds) {}

function onTick(seconds)
{
    local count = herd.len();
    if (count == 0) return;
    for (local i = 0; i < STEPPERS_PER_TICK; ++i)
    {
        herd[nextStepper].wander();
        nextStepper = (nextStepper + 1) % count;
    }
}

class MapBase extends vokMap {}

// Loaded by its first player, with its herd.
class Meadow extends MapBase
{
    static s_strFilename = "field.map";

    function onInit()
    {
        for (local i = 0; i < HERD_SIZE; ++i) vokPawnAdd(Wanderer, RandomInside());
    }
}

class Square extends MapBase
{
    static s_strFilename = "field.map";
    static vokLoadOnInit = true;
}

class Player extends vokCreature {}

function vokGetInstanceIDForMap(pawn, mapClass)
{
    return vokPUBLIC_INSTANCE;
}

function vokPlayerEnteredMap(pawn, map) {}
function vokPlayerLeavingMap(pawn, map) {}

function MapFor(name)
{
    return name.len() >= 6 && name.slice(0, 6) == "meadow" ? Meadow : Square;
}

// "square-K-..." plays on instance K of its map, any other name on the public
// instance.
function InstanceFor(name)
{
    if (name.len() < 7 || name.slice(0, 7) != "square-") return vokPUBLIC_INSTANCE;
    local end = name.find("-", 7);
    return end == null ? vokPUBLIC_INSTANCE : name.slice(7, end).tointeger();
}

// A returning player starts where it was, a new one anywhere on its field.
function onPlayerLogin(socket, name, key)
{
    if (vokPlayerStart(socket) != 0) vokPlayerStart(socket, MapFor(name), InstanceFor(name), RandomInside());
    vokGetPlayer(socket).vokPopPacket();
}

class MessageBase extends vokBroadcast {}

// A client's step by (dx, dy).
class Move extends MessageBase
{
    dx = 0;
    dy = 0;

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        local at = pawn.getPos();
        pawn.vokGetMap().vokPawnMove(pawn, vokPos(at.x + dx, at.y + dy));
        pawn.vokPopPacket();
    }
}
