function onInit(seconds) {}
function onTick(seconds) {}
