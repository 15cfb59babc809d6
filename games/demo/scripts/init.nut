// The demo game's entry script: a walled town (maps/town.txt) with a guard
// who walks a round, players who step or walk along a path where their
// client asks, and chat between the players of the town. It also says hello
// at start, keeps a greeting in server.ini and logs a heartbeat every 30
// seconds.

// The first tick reports at once, later ones once a minute.
local lastReport = -60.0;

// The greeting comes from server.ini in the game folder; the first start
// writes the default there.
local settings = vokReadConfig();
if (!("demo:greeting" in settings))
{
    settings = { "demo:greeting": "Hello from the demo game" };
    vokWriteConfig(settings);
}
vokLog("Demo game loaded: " + settings["demo:greeting"]);

class Heartbeat
{
    beats = 0;

    function beat()
    {
        beats++;
        vokLog("Demo heartbeat " + beats);
        vokSchedule(beat, 30.0);
    }
}

heartbeat <- Heartbeat();

function onInit(seconds)
{
    vokLog("Demo onInit after " + seconds + " seconds");
    vokSchedule(heartbeat, heartbeat.beat, 30.0);
}

function onTick(seconds)
{
    if (seconds - lastReport >= 60.0)
    {
        lastReport = seconds;
        vokLog("Demo onTick: running for " + seconds.tointeger() + " seconds");
    }
}

// Tiles. A script class gets the ids that the map file and the packets use
// only two levels below its native class, hence the bases.
class TileBase extends vokTile {}
class Floor extends TileBase { function vokIsCollision(pawn) { return false; } }
class Wall extends TileBase { function vokIsCollision(pawn) { return true; } }

// Bound constants live behind the root table's lookup, which a method's
// unqualified name does not reach: methods, and functions they call, name
// them from the root (::vokMOVE_SUCCESS).

// Takes the next step of a pawn's path: vokMOVE_SUCCESS, or the result of
// the step that failed (the path is then forgotten).
function TakeStep(pawn)
{
    local map = pawn.vokGetMap();
    local result = map == null ? ::vokMOVE_FAIL : map.vokPawnMove(pawn, pawn.vokFollowPath());
    if (result != ::vokMOVE_SUCCESS) pawn.vokForgetPath();
    return result;
}

// Far enough for a path across the town.
const PATH_REACH = 30;

// The pawn of every player.
class Player extends vokCreature
{
    walking = false;
    walk = null;  // the Move being walked, answered if the walk stops short

    // vokMOVE_SUCCESS when the walk to the Move's target begins;
    // vokMOVE_LEAVES_MAP when the target is off the map, vokMOVE_FAIL when
    // there is no path to it (a wall there counts as none).
    function walkTo(move)
    {
        local target = vokPos(move.toX, move.toY);
        local there = vokGetMap().vokPawnMove(this, target, ::vokMOVE_TEST | ::vokMOVE_IGNORE_DISTANCE);
        if (there == ::vokMOVE_LEAVES_MAP) return there;
        if (there == ::vokMOVE_TILE_COLLISION) return ::vokMOVE_FAIL;
        if (!vokFindPath(target, PATH_REACH, ::vokDIRS_INTERCARDINAL)) return ::vokMOVE_FAIL;
        walk = move;
        if (!walking)
        {
            walking = true;
            vokSchedule(this, stepAlongPath, 0.25);
        }
        return ::vokMOVE_SUCCESS;
    }

    function stepAlongPath()
    {
        walking = vokHasPath();
        if (!walking) return;
        local result = TakeStep(this);
        walking = result == ::vokMOVE_SUCCESS && vokHasPath();
        if (walking) vokSchedule(this, stepAlongPath, 0.25);
        else if (result != ::vokMOVE_SUCCESS) walk.answer(this, result);
    }
}

// The guard walks its round for ever, a step every half second.
guardRound <- [vokPos(2, 2), vokPos(17, 2), vokPos(17, 9), vokPos(2, 9)];

class CreatureBase extends vokCreature {}
class Guard extends CreatureBase
{
    waypoint = 0;

    function onInitialized()
    {
        vokSchedule(this, walk, 1.0);
    }

    function walk()
    {
        if (!vokHasPath())
        {
            waypoint = (waypoint + 1) % guardRound.len();
            vokFindPath(guardRound[waypoint], PATH_REACH, ::vokDIRS_INTERCARDINAL);
        }
        if (vokHasPath()) TakeStep(this);
        vokSchedule(this, walk, 0.5);
    }
}

class MapBase extends vokMap {}
class Town extends MapBase
{
    static s_strFilename = "town.map";
    static vokLoadOnInit = true;

    function onInit()
    {
        vokPawnAdd(Guard, guardRound[0]);
    }
}

// Everyone plays in the town's public instance.
function vokGetInstanceIDForMap(pawn, mapClass)
{
    return ::vokPUBLIC_INSTANCE;
}

function onAccountLogin(socket, name, key) {}
function onPlayerLogout(socket) {}
function vokPlayerEnteredMap(pawn, map) { vokLog(pawn.vokGetPlayerName() + " entered the town"); }
function vokPlayerLeavingMap(pawn, map) { vokLog(pawn.vokGetPlayerName() + " left the town"); }

// A returning player starts where it left; a new one by the west wall. A
// player receives script objects only once it asks for them.
function onPlayerLogin(socket, name, key)
{
    if (vokPlayerStart(socket) != 0) vokPlayerStart(socket, Town, ::vokPUBLIC_INSTANCE, vokPos(2, 5));
    vokGetPlayer(socket).vokPopPacket();
}

// What clients send. Each handler asks for the next object when it is done.
class MessageBase extends vokBroadcast {}

// Step by (dx, dy), or, with toX and toY set, walk there along a path. A
// move that does not happen is sent back to its player with the result of
// the step that failed (vokMOVE_FAIL for a walk without a path,
// vokMOVE_LEAVES_MAP for a walk to a place off the map).
class Move extends MessageBase
{
    dx = 0;
    dy = 0;
    toX = -1;
    toY = -1;
    result = -1;

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        if (toX >= 0 && toY >= 0)
        {
            local started = pawn.walkTo(this);
            if (started != ::vokMOVE_SUCCESS) answer(pawn, started);
        }
        else
        {
            local at = pawn.getPos();
            local moved = pawn.vokGetMap().vokPawnMove(pawn, vokPos(at.x + dx, at.y + dy));
            if (moved != ::vokMOVE_SUCCESS) answer(pawn, moved);
        }
        pawn.vokPopPacket();
    }

    function answer(pawn, why)
    {
        result = why;
        pawn.vokSend(this);
    }
}

// A line of chat, passed on to every player of the sender's map.
class Chat extends MessageBase
{
    text = "";
    from = "";

    function onRecv(socket)
    {
        local pawn = vokGetPlayer(socket);
        from = pawn.vokGetPlayerName();
        vokLogChat(from + ": " + text);
        pawn.vokGetMap().vokSendRegional(this);
        pawn.vokPopPacket();
    }
}
