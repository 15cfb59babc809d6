// The demo game's entry script: says hello at start, keeps a greeting in
// server.ini and logs a heartbeat every 30 seconds.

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

// The class of every player's pawn; the server reads it at start.
class Player extends vokCreature {}
