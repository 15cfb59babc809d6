// The game of the golden packet scene: nothing here depends on the clock, so
// the same requests always give the same packets. Players start on fixed
// tiles by name, block each other and the walker, and act only through the
// messages their clients send; each message is answered with a Where to its
// sender once it has been carried out.

class TileBase extends vokTile {}
class Floor extends TileBase { function vokIsCollision(pawn) { return false; } }
class Wall extends TileBase { function vokIsCollision(pawn) { return true; } }

class PropertyBase extends vokProperty {}
class Mood extends PropertyBase { static regional = true; }

// The walker of each instance of the field, in the order they were made.
walkers <- [];
walkerGoal <- vokPos(4, 3);

class CreatureBase extends vokCreature {}
class Walker extends CreatureBase
{
    function vokIsCollision(mover) { return true; }
    function onInitialized() { ::walkers.append(this); }

    // One step along the way round the wall to the goal; the move's result,
    // or vokMOVE_FAIL once there.
    function stepOnce()
    {
        if (!vokHasPath()) vokFindPath(::walkerGoal, 20, ::vokDIRS_CARDINAL);
        if (!vokHasPath()) return ::vokMOVE_FAIL;
        return vokGetMap().vokPawnMove(this, vokFollowPath());
    }
}

class MapBase extends vokMap {}
class Field extends MapBase
{
    static s_strFilename = "field.map";
    static vokLoadOnInit = true;

    function onInit() { vokPawnAdd(Walker, vokPos(6, 3)); }
}

class Player extends vokCreature
{
    function vokIsCollision(mover) { return true; }
}

// Names beginning with "far" play on instance 1, the others on the public
// instance; each name has its own start tile.
function InstanceFor(name)
{
    return name.len() >= 3 && name.slice(0, 3) == "far" ? 1 : ::vokPUBLIC_INSTANCE;
}

starts <- { ann = vokPos(2, 1), bob = vokPos(3, 1), cat = vokPos(7, 1), fardan = vokPos(2, 1) };

function vokGetInstanceIDForMap(pawn, mapClass)
{
    return InstanceFor(pawn.vokGetPlayerName());
}

function onPlayerLogin(socket, name, key)
{
    if (vokPlayerStart(socket) != 0) vokPlayerStart(socket, Field, InstanceFor(name), starts[name]);
    vokGetPlayer(socket).vokPopPacket();
}

function onInit(seconds) {}
function onTick(seconds) {}
function onAccountLogin(socket, name, key) {}
function onPlayerLogout(socket) {}
function vokPlayerEnteredMap(pawn, map) {}
function vokPlayerLeavingMap(pawn, map) {}

class MessageBase extends vokBroadcast {}

// The answer to every message: the result of what it asked for and where the
// sender's pawn (or, for a Nudge, the walker) now stands.
class Where extends MessageBase
{
    result = -1;
    x = -1;
    y = -1;
}

function Answer(pawn, result, at)
{
    local answer = Where();
    answer.result = result;
    answer.x = at.x;
    answer.y = at.y;
    pawn.vokSend(answer);
    pawn.vokPopPacket();
}

// A step by (dx, dy), with the plain move's limits.
class Step extends MessageBase
{
    dx = 0;
    dy = 0;

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        local at = pawn.getPos();
        local result = pawn.vokGetMap().vokPawnMove(pawn, vokPos(at.x + dx, at.y + dy));
        ::Answer(pawn, result, pawn.getPos());
    }
}

// A line passed to every player of the sender's map.
class Chat extends MessageBase
{
    text = "";
    from = "";

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        from = pawn.vokGetPlayerName();
        pawn.vokGetMap().vokSendRegional(this);
        ::Answer(pawn, 0, pawn.getPos());
    }
}

// One step of the public instance's walker.
class Nudge extends MessageBase
{
    function onRecv(socket)
    {
        local walker = ::walkers[0];
        local result = walker.stepOnce();
        ::Answer(vokGetPlayer(socket), result, walker.getPos());
    }
}

// The sender's pawn takes a state and shows it as its regional Mood too.
class Pose extends MessageBase
{
    state = 0;

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        pawn.vokSetState(state);
        local result = pawn.SetProperty(Mood, state * 10);
        ::Answer(pawn, result, pawn.getPos());
    }
}
