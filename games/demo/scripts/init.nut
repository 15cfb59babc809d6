// The demo game's entry script: says hello at start and counts seconds.

local lastReport = 0;

function onInit(seconds)
{
    print("Demo game started after " + seconds + " seconds\n");
}

function onTick(seconds)
{
    if (seconds - lastReport >= 60.0)
    {
        lastReport = seconds;
        print("Demo game running for " + seconds.tointeger() + " seconds\n");
    }
}
